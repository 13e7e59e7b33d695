// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Puts the page together as one file, with esbuild: the page's modules
// (page.js and what it imports) bundled into one script inside the HTML.
// What the scripts import from 'built/...' is made here first, in the parts
// folder: the intro's WebAssembly (gzip-compressed) and the page's own small
// module, which the bundle carries as bytes, and the intro's worker (worker.js
// with the module's loader) and the audio worklet, each bundled on its own
// and carried as text, since the page starts them from Blob or data: URLs.
// The page's icon and its web app manifest (for a page added to a phone's
// home screen) go in as data: URLs. Nothing is fetched, so the file works
// from disk as from a server.
//
//   node bundle.mjs OUT TEMPLATE LOADER WASM PAGE_WASM ICON PARTS
// LOADER and WASM: the intro's module as Emscripten builds it; PAGE_WASM:
// page_module.cpp's; ICON: the menu icon as a square PNG; PARTS: a folder
// for what is made on the way. ESBUILD names the esbuild to run (else
// esbuild from PATH).
import {spawnSync} from 'node:child_process';
import {copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import {constants, gzipSync} from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));

// Bundles `entry` (a path, or {source} read as a module in this folder) with
// 'built/...' taken from `parts`; returns the script. format: iife or esm.
export function bundle(entry, parts, format, extra = []) {
  const args = [
    '--bundle',
    `--format=${format}`,
    '--log-level=warning',
    '--minify-whitespace',
    `--alias:built=${parts}`,
    '--loader:.wasm=binary',
    '--loader:.gz=binary',
    '--loader:.txt=text',
    ...extra,
  ];
  const stdin = typeof entry === 'string' ? undefined : entry.source;
  if (stdin === undefined) args.unshift(entry);
  const r = spawnSync(process.env.ESBUILD || 'esbuild', args, {
    cwd: here,
    input: stdin,
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  if (r.error) throw new Error(`esbuild: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`esbuild failed on ${stdin === undefined ? entry : 'its input'}:\n${r.stderr}`);
  if (r.stderr) process.stderr.write(r.stderr);
  return r.stdout;
}

function fail(message) {
  console.error(`bundle.mjs: ${message}`);
  process.exit(1);
}

// The web app manifest of `page` (its HTML): named by its title, in its
// theme colour, full screen, with the icon (a data: URL) of `size` pixels.
export function manifest(page, icon, size) {
  const title = page.match(/<title>([^<]*)<\/title>/);
  const theme = page.match(/<meta name="theme-color" content="([^"]*)">/);
  if (!title || !theme) throw new Error('the page has no <title> or no theme-color');
  return {
    name: title[1],
    short_name: title[1],
    display: 'fullscreen',
    background_color: theme[1],
    theme_color: theme[1],
    icons: [{src: icon, sizes: `${size}x${size}`, type: 'image/png', purpose: 'any'}],
  };
}

// The width and height of a PNG file, from its header.
function pngSize(bytes) {
  if (bytes.length < 24 || bytes.toString('latin1', 12, 16) !== 'IHDR') throw new Error('the icon is no PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function main(argv) {
  const [out, template, loader, wasm, pageWasm, playerWasm, iconFile, parts] = argv;
  if (!parts) {
    console.error('usage: node bundle.mjs OUT TEMPLATE LOADER WASM PAGE_WASM PLAYER_WASM ICON PARTS');
    process.exit(2);
  }
  mkdirSync(parts, {recursive: true});
  copyFileSync(loader, join(parts, 'sunbriar_module.js'));
  copyFileSync(pageWasm, join(parts, 'page_module.wasm'));
  copyFileSync(playerWasm, join(parts, 'sound_player.wasm'));
  writeFileSync(join(parts, 'intro.wasm.gz'), gzipSync(readFileSync(wasm), {level: constants.Z_BEST_COMPRESSION}));
  writeFileSync(join(parts, 'worker.txt'), bundle(join(here, 'worker.js'), parts, 'iife'));
  // The worklet is loaded as a module.
  writeFileSync(join(parts, 'worklet.txt'), bundle(join(here, 'sound_worklet.js'), parts, 'esm'));
  const script = bundle(join(here, 'page.js'), parts, 'iife', ["--banner:js='use strict';"]);
  // An inline script ends at the first "</script", and "<!--" changes how it
  // is parsed: neither may appear in it.
  const bad = script.match(/<\/script|<!--/i);
  if (bad) fail(`the script holds "${bad[0]}", which would break the page`);
  const page = readFileSync(template, 'utf8');
  const iconBytes = readFileSync(iconFile);
  const [w, h] = pngSize(iconBytes);
  if (w !== h) fail(`${iconFile} is ${w}x${h}, not square`);
  const icon = `data:image/png;base64,${iconBytes.toString('base64')}`;
  // As a URL in an attribute, escaping only what either would misread.
  const json = JSON.stringify(manifest(page, icon, w));
  const app = `data:application/manifest+json,${json.replace(/[%"#&<>\s]/g, (c) => encodeURIComponent(c))}`;
  let html = page;
  for (const [marker, text] of [
    ['/*@SCRIPT@*/', script],
    ['/*@ICON@*/', icon],
    ['/*@MANIFEST@*/', app],
  ]) {
    if (!html.includes(marker)) fail(`${template} has no ${marker}`);
    html = html.replaceAll(marker, () => text);
  }
  writeFileSync(out + '.partial', html);
  renameSync(out + '.partial', out);
  console.log(`bundle.mjs: ${out}: ${Buffer.byteLength(html)} bytes`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    fail(e.message);
  }
}
