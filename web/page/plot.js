// What the page's charts share: a canvas backed at the screen's own resolution, and a plot frame
// with numbered ticks and labelled axes, its contents clipped to it so that no line crosses the
// labels.

/// Backs `canvas` with one pixel per device pixel at its laid-out size; returns a context that
/// draws in CSS pixels, and that size.
export function deviceCanvas(canvas) {
  const dpr = window.devicePixelRatio || 1;
  // The laid-out size as it is, fractions of a CSS pixel included, where the page shows it.
  const box = canvas.getBoundingClientRect();
  const width = box.width || Number(canvas.getAttribute('width'));
  const height = box.height || width * (Number(canvas.getAttribute('height')) /
                                        Number(canvas.getAttribute('width')));
  const deviceWidth = Math.round(width * dpr);
  const deviceHeight = Math.round(height * dpr);
  if (canvas.width !== deviceWidth || canvas.height !== deviceHeight) {
    canvas.width = deviceWidth;
    canvas.height = deviceHeight;
  }
  const context = canvas.getContext('2d');
  context.setTransform(deviceWidth / width, 0, 0, deviceHeight / height, 0, 0);
  context.fillStyle = '#0b0b0b';
  context.fillRect(0, 0, width, height);
  context.font = '11px system-ui, sans-serif';
  return { context, width, height };
}

/// About `count` round values from `min` to `max`.
export function ticks(min, max, count = 5) {
  const span = max - min;
  if (!(span > 0)) return [min];
  const raw = span / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  const ratio = raw / power;
  const step = (ratio < 1.5 ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10) * power;
  const first = Math.ceil(min / step - 1e-9) * step;
  const values = [];
  for (let i = 0; first + i * step <= max + step * 1e-9; ++i) {
    const v = first + i * step;
    values.push(Math.abs(v) < step * 1e-9 ? 0 : Number(v.toPrecision(12)));
  }
  return values;
}

const number = (value) => {
  const text = Math.abs(value) >= 1e4 || (Math.abs(value) < 1e-3 && value !== 0)
    ? value.toExponential(0) : String(Number(value.toPrecision(4)));
  return text.replace('-', '−');
};

/// A frame at `box` (x, y, width, height) for x in [x0, x1] and y in [y0, y1], with ticks and
/// their numbers outside it and the axes' names; `log` axes take and label powers of ten.
/// Returns the mapping to the canvas and a function that runs drawing clipped to the frame.
export function frame(c, box, { x0, x1, y0, y1, xName, yName, logX = false, logY = false }) {
  const toX = (v) => box.x + ((v - x0) / (x1 - x0 || 1)) * box.width;
  const toY = (v) => box.y + box.height - ((v - y0) / (y1 - y0 || 1)) * box.height;
  c.strokeStyle = '#555';
  c.lineWidth = 1;
  c.strokeRect(box.x + 0.5, box.y + 0.5, box.width - 1, box.height - 1);
  c.fillStyle = '#bbb';
  c.textBaseline = 'top';
  c.textAlign = 'center';
  const label = (v, log) => (log ? `10${superscript(v)}` : number(v));
  for (const v of logX ? ticks(x0, x1).filter(Number.isInteger) : ticks(x0, x1)) {
    const x = toX(v);
    c.fillRect(x, box.y + box.height, 1, 3);
    c.fillText(label(v, logX), x, box.y + box.height + 4);
  }
  c.textAlign = 'right';
  c.textBaseline = 'middle';
  for (const v of logY ? ticks(y0, y1, 4).filter(Number.isInteger) : ticks(y0, y1, 4)) {
    const y = toY(v);
    c.fillRect(box.x - 3, y, 3, 1);
    c.fillText(label(v, logY), box.x - 5, y);
  }
  c.textAlign = 'center';
  c.textBaseline = 'top';
  c.fillText(xName, box.x + box.width / 2, box.y + box.height + 17);
  c.textAlign = 'left';
  c.textBaseline = 'bottom';
  c.fillText(yName, box.x - 30 > 0 ? box.x - 30 : 2, box.y - 3);
  c.textBaseline = 'alphabetic';
  const clipped = (draw) => {
    c.save();
    c.beginPath();
    c.rect(box.x + 1, box.y + 1, box.width - 2, box.height - 2);
    c.clip();
    draw();
    c.restore();
  };
  return { toX, toY, clipped };
}

function superscript(n) {
  const digits = '⁰¹²³⁴⁵⁶⁷⁸⁹';
  return String(n).replace('-', '⁻').replace(/\d/g, (d) => digits[Number(d)]);
}
