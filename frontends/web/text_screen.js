// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The PC's text screen, where the credit appears after the picture.

// Mode 0x03 as the intro leaves it: 80x25 characters, DOS's teletype output
// from the top left corner, in the 4:3 frame of the picture.
export class TextScreen {
  constructor(element) {
    this.element = element;
    this.pre = element.querySelector('pre');
    this.clear();
  }

  clear() {
    this.cells = Array.from({length: 25}, () => Array(80).fill(' '));
    this.row = this.col = 0;
    this.render();
  }

  write(text) {
    for (const ch of text) {
      if (ch === '\r') {
        this.col = 0;
      } else if (ch === '\n') {
        this.lineFeed();
      } else if (ch === '\b') {
        if (this.col > 0) --this.col;
      } else if (ch === '\t') {
        do this.put(' ');
        while (this.col % 8 !== 0);
      } else if (ch !== '\x07') {
        this.put(ch);
      }
    }
    this.render();
  }

  put(ch) {
    this.cells[this.row][this.col] = ch;
    if (++this.col === 80) {
      this.col = 0;
      this.lineFeed();
    }
  }

  lineFeed() {
    if (++this.row === 25) {
      this.cells.shift();
      this.cells.push(Array(80).fill(' '));
      this.row = 24;
    }
  }

  render() {
    this.pre.textContent = this.cells.map((r) => r.join('')).join('\n');
  }

  // Places the screen over the picture's rectangle (CSS pixels), each
  // character cell 1/80 of its width and 1/25 of its height.
  layout(r) {
    const s = this.element.style;
    s.left = `${r.x}px`;
    s.top = `${r.y}px`;
    s.width = `${r.w}px`;
    s.height = `${r.h}px`;
    const pre = this.pre;
    pre.style.fontSize = '100px';
    pre.style.lineHeight = '100px';
    const probe = document.createElement('span');
    probe.textContent = 'M'.repeat(80);
    pre.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    pre.removeChild(probe);
    // 80 characters across; the rows then stretched to 25 down, which
    // gives the glyphs the tall shape of the PC's 9x16 cells at 4:3.
    const size = (100 * r.w) / width;
    pre.style.fontSize = `${size}px`;
    pre.style.lineHeight = `${size * 1.1}px`;
    pre.style.transform = `scaleY(${r.h / 25 / (size * 1.1)})`;
  }
}
