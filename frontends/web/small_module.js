// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// A small WebAssembly module of ours, built without Emscripten's runtime
// (page_module.cpp, sound_player.cpp), instantiated at once from its bytes:
// all it asks of its host is to be told nothing when its memory grows, and an
// error should it stop (out of memory). `name` names it in that error.
export function instantiateSmall(bytes, name) {
  const imports = {
    env: {emscripten_notify_memory_growth() {}},
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`${name} stopped (${code})`);
      },
    },
  };
  const e = new WebAssembly.Instance(new WebAssembly.Module(bytes), imports).exports;
  if (e._initialize) e._initialize();
  return e;
}
