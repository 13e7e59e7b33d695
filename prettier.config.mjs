// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The layout of the project's JavaScript, for Prettier (scripts/format):
// its own style with the C++'s line length and the quotes and braces the
// code already has.
export default {
  printWidth: 118,
  singleQuote: true,
  bracketSpacing: false,
};
