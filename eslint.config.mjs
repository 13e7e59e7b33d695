// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The checks on the project's JavaScript, for ESLint (scripts/format): its
// recommended rules, with the names each kind of script may use: the page's
// modules (and the benchmarks' stand-in for one) those of a browser's page,
// the intro's worker a worker's, the audio worklet a worklet's; the bundler
// runs in node, and the tests and the benchmarks run in node functions that
// they hand to a page.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {ignores: ['build/', 'build-*/', '**/node_modules/']},
  js.configs.recommended,
  {
    languageOptions: {ecmaVersion: 2022, sourceType: 'module'},
    rules: {
      'no-unused-vars': ['error', {args: 'none', caughtErrors: 'none'}],
      eqeqeq: 'error',
      'prefer-const': 'error',
      'no-var': 'error',
    },
  },
  {files: ['frontends/web/*.js', 'bench/*.js'], languageOptions: {globals: globals.browser}},
  {files: ['frontends/web/worker.js'], languageOptions: {globals: globals.worker}},
  {files: ['frontends/web/sound_worklet.js'], languageOptions: {globals: globals.audioWorklet}},
  {files: ['**/*.mjs'], languageOptions: {globals: globals.node}},
  {
    files: ['frontends/web/tests/*.mjs', 'bench/*.mjs'],
    languageOptions: {globals: {...globals.node, ...globals.browser}},
  },
];
