// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Puts the page together as one file: the HTML around one script that holds
// the intro's WebAssembly (gzip-compressed, in base64), the page's own small
// module (page_module.cpp, in base64), the sources of the intro's
// worker and of the audio worklet (which the page loads from Blob or data:
// URLs) and the page's own scripts, joined in the order given inside one
// strict function, so that they share their names and leave none behind on
// the page. Nothing is fetched, so the file works from disk as from a server.
//
//   node bundle.mjs OUT TEMPLATE WASM PAGE_WASM WORKLET WORKER SCRIPT...
// The worker's source is the module's loader followed by worker.js; give
// them as one file.
import {readFileSync, writeFileSync, renameSync} from 'node:fs';
import {gzipSync, constants} from 'node:zlib';

const [out, template, wasm, pageWasm, worklet, worker, ...scripts] = process.argv.slice(2);
if (!scripts.length) {
  console.error('usage: node bundle.mjs OUT TEMPLATE WASM PAGE_WASM WORKLET WORKER SCRIPT...');
  process.exit(2);
}
const read = (path) => readFileSync(path, 'utf8');
const packed = gzipSync(readFileSync(wasm), {level: constants.Z_BEST_COMPRESSION}).toString('base64');
const script = [
  '(() => {',
  "'use strict';",
  `const SUNBRIAR_WASM = '${packed}';`,
  `const SUNBRIAR_PAGE_MODULE = '${readFileSync(pageWasm).toString('base64')}';`,
  `const SUNBRIAR_WORKLET = ${JSON.stringify(read(worklet))};`,
  `const SUNBRIAR_WORKER = ${JSON.stringify(read(worker))};`,
  ...scripts.map(read),
  '})();',
].join('\n');
// An inline script ends at the first "</script", and "<!--" changes how it
// is parsed: neither may appear in it.
const bad = script.match(/<\/script|<!--/i);
if (bad) {
  console.error(`bundle.mjs: the script holds "${bad[0]}", which would break the page`);
  process.exit(1);
}
const page = read(template);
const marker = '/*@SCRIPT@*/';
if (!page.includes(marker)) {
  console.error(`bundle.mjs: ${template} has no ${marker}`);
  process.exit(1);
}
const html = page.replace(marker, () => script);
writeFileSync(out + '.partial', html);
renameSync(out + '.partial', out);
console.log(`bundle.mjs: ${out}: ${Buffer.byteLength(html)} bytes`);
