// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

// Measures of recorded sound.

// The amplitude spectrum of `samples` (at `rate`) from `from` to `to` Hz in
// steps of `step` Hz: a direct Fourier sum at each frequency, so that the
// grid can be much finer than the recording's length would give.
export function spectrum(samples, rate, from, to, step) {
  const out = [];
  for (let f = from; f <= to + step / 2; f += step) {
    // Rotate a phasor instead of calling sin and cos for every sample.
    const w = (2 * Math.PI * f) / rate,
      cw = Math.cos(w),
      sw = Math.sin(w);
    let c = 1,
      s = 0,
      re = 0,
      im = 0;
    for (let i = 0; i < samples.length; ++i) {
      re += samples[i] * c;
      im -= samples[i] * s;
      const nc = c * cw - s * sw;
      s = s * cw + c * sw;
      c = nc;
    }
    out.push({f, a: Math.hypot(re, im) / samples.length});
  }
  return out;
}

// The `count` strongest local maxima of a spectrum, strongest first, each
// refined between its grid neighbours by a parabola.
export function peaks(spec, count) {
  const found = [];
  for (let i = 1; i + 1 < spec.length; ++i) {
    const a = spec[i - 1].a,
      b = spec[i].a,
      c = spec[i + 1].a;
    if (b > a && b >= c) {
      const d = a - 2 * b + c === 0 ? 0 : (0.5 * (a - c)) / (a - 2 * b + c);
      found.push({f: spec[i].f + d * (spec[i + 1].f - spec[i].f), a: b});
    }
  }
  return found.sort((x, y) => y.a - x.a).slice(0, count);
}

export function rms(samples) {
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

// Averages blocks of `factor` samples: a crude low-pass and a lower rate,
// enough for looking at tones far below the new rate's Nyquist frequency.
export function decimate(samples, factor) {
  const out = new Float64Array(Math.floor(samples.length / factor));
  for (let i = 0; i < out.length; ++i) {
    let sum = 0;
    for (let j = 0; j < factor; ++j) sum += samples[i * factor + j];
    out[i] = sum / factor;
  }
  return out;
}

// How much of `x` (at `rate`) stays unexplained by tones at `freqs` whose
// amplitudes follow polynomials of degree `degree` in time: a least-squares
// fit, so that tones a fraction of a hertz apart and slowly swelling or
// fading can still be told apart.
function residual(x, rate, freqs, degree) {
  const n = x.length,
    m = freqs.length * (degree + 1) * 2;
  const ata = new Float64Array(m * m),
    atb = new Float64Array(m),
    row = new Float64Array(m);
  for (let i = 0; i < n; ++i) {
    const t = i / rate,
      u = (2 * i) / n - 1;
    let k = 0;
    for (const f of freqs) {
      const c = Math.cos(2 * Math.PI * f * t),
        s = Math.sin(2 * Math.PI * f * t);
      for (let d = 0, p = 1; d <= degree; ++d, p *= u) {
        row[k++] = c * p;
        row[k++] = s * p;
      }
    }
    for (let a = 0; a < m; ++a) {
      atb[a] += row[a] * x[i];
      for (let b = a; b < m; ++b) ata[a * m + b] += row[a] * row[b];
    }
  }
  for (let a = 0; a < m; ++a) for (let b = 0; b < a; ++b) ata[a * m + b] = ata[b * m + a];
  // Solve by Gaussian elimination; the fit's energy is the projection's.
  const coef = solve(ata, atb.slice(), m);
  let total = 0,
    fit = 0;
  for (let i = 0; i < n; ++i) total += x[i] * x[i];
  for (let a = 0; a < m; ++a) fit += coef[a] * atb[a];
  return total - fit;
}

function solve(a, b, m) {
  a = a.slice();
  for (let c = 0; c < m; ++c) {
    let p = c;
    for (let r = c + 1; r < m; ++r) if (Math.abs(a[r * m + c]) > Math.abs(a[p * m + c])) p = r;
    for (let k = 0; k < m; ++k) [a[c * m + k], a[p * m + k]] = [a[p * m + k], a[c * m + k]];
    [b[c], b[p]] = [b[p], b[c]];
    for (let r = c + 1; r < m; ++r) {
      const f = a[r * m + c] / a[c * m + c];
      for (let k = c; k < m; ++k) a[r * m + k] -= f * a[c * m + k];
      b[r] -= f * b[c];
    }
  }
  const x = new Float64Array(m);
  for (let r = m - 1; r >= 0; --r) {
    let s = b[r];
    for (let k = r + 1; k < m; ++k) s -= a[r * m + k] * x[k];
    x[r] = s / a[r * m + r];
  }
  return x;
}

// The frequencies of the two strongest tones between `from` and `to` Hz:
// found on a spectrum, then refined together by the least-squares fit, one
// frequency at a time by golden-section search, until both settle.
export function twoTones(samples, rate, from, to) {
  const factor = Math.max(1, Math.floor(rate / 400));
  const x = decimate(samples, factor),
    r = rate / factor;
  const coarse = peaks(spectrum(x, r, from, to, 0.05), 2)
    .map((p) => p.f)
    .sort((a, b) => a - b);
  const freqs = coarse.slice();
  const degree = 4,
    span = 0.15,
    golden = (Math.sqrt(5) - 1) / 2;
  for (let round = 0; round < 3; ++round) {
    for (let k = 0; k < 2; ++k) {
      const cost = (f) => residual(x, r, k === 0 ? [f, freqs[1]] : [freqs[0], f], degree);
      let a = coarse[k] - span,
        b = coarse[k] + span;
      let c = b - golden * (b - a),
        d = a + golden * (b - a),
        fc = cost(c),
        fd = cost(d);
      while (b - a > 1e-4) {
        if (fc < fd) {
          b = d;
          d = c;
          fd = fc;
          c = b - golden * (b - a);
          fc = cost(c);
        } else {
          a = c;
          c = d;
          fc = fd;
          d = a + golden * (b - a);
          fd = cost(d);
        }
      }
      freqs[k] = (a + b) / 2;
    }
  }
  return freqs;
}
