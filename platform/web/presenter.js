// The picture on the page's canvas.

// Draws the VGA's picture: enlarged by whole numbers with hard pixel
// edges, the smallest that reach or pass the picture's size, into the
// canvas, which the browser then reduces smoothly to the exact size as it
// composes the page. The picture stays sharp at any size, and the page's
// thread does only the enlargement.
class Presenter {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', {alpha: false});
    this.source = document.createElement('canvas');
    this.source.width = 320;
    this.source.height = 200;
    this.sourceContext = this.source.getContext('2d');
    this.image = this.sourceContext.createImageData(320, 200);
    this.rgba = new Uint32Array(this.image.data.buffer);
    this.colours = new Uint32Array(256);
    this.rect = {x: 0, y: 0, w: 320, h: 240};   // in CSS pixels
  }

  // Fits the picture to the window; the rest is the page's black.
  layout() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(window.innerWidth * dpr));
    const h = Math.max(1, Math.round(window.innerHeight * dpr));
    const r = fitPicture(w, h);
    const width = r.fx * 320, height = r.fy * 200;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.rect = {x: r.x / dpr, y: r.y / dpr, w: r.w / dpr, h: r.h / dpr};
    const s = this.canvas.style;
    s.left = `${this.rect.x}px`;
    s.top = `${this.rect.y}px`;
    s.width = `${this.rect.w}px`;
    s.height = `${this.rect.h}px`;
  }

  draw(pixels, palette) {
    const c = this.colours;
    for (let i = 0; i < 256; ++i)
      c[i] = 0xff000000 | (palette[i * 3 + 2] << 16) | (palette[i * 3 + 1] << 8) | palette[i * 3];
    const out = this.rgba;
    for (let i = 0; i < 64000; ++i) out[i] = c[pixels[i]];
    this.sourceContext.putImageData(this.image, 0, 0);
    this.context.imageSmoothingEnabled = false;
    this.context.drawImage(this.source, 0, 0, this.canvas.width, this.canvas.height);
  }
}
