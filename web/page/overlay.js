// Drawn over the live picture, never into it: the optical force on the bead, the photons' kicks
// per step averaged, as a vector from the bead's rim at the scale of the red arrow of the
// applied force (100 pixels per pixel a step), with its value.
import { $ } from './dom.js';

const overlay = $('overlay');
const arrowScale = 100;  // as the picture draws the applied force
const pictureWidth = 640;
const centre = { x: 319, y: 239 };  // the focus on the 640 x 480 picture
const beadRadius = 50;
const colour = '#f6f';

const signed = (v) => {
  const r = Number(v.toFixed(3));
  return `${r > 0 ? '+' : ''}${(r === 0 ? 0 : r).toFixed(3).replace('-', '−')}`;
};

/// The optical force in words.
export function opticalForceWords(view) {
  return `x ${signed(view.kickX)}, y ${signed(view.kickY)} px/step`;
}

// "What am I seeing": the picture's parts named where they are, found from the state and from
// the picture's own colours (a reflected photon is white, the applied force red).
const picture = $('screen');
const white = 0xffffff;
const yellow = 0xffff55;
const green = 0x00aa00;
const red = 0xaa0000;

function findParts(view) {
  const { data } = picture.getContext('2d').getImageData(0, 0, 640, 480);
  const colourAt = (x, y) => {
    const p = (y * 640 + x) * 4;
    return (data[p] << 16) | (data[p + 1] << 8) | data[p + 2];
  };
  const bx = centre.x + view.beadX;
  const by = centre.y + view.beadY;
  const parts = [
    { name: 'focus', text: 'the focus of the beams', x: centre.x, y: centre.y, dx: 40, dy: 60 },
    { name: 'bead', text: 'the glass bead', x: bx + 35, y: by - 35, dx: 90, dy: -25 },
    { name: 'beam1', text: 'beam 1 (yellow), from the left', x: 8, y: centre.y + view.beamHeight,
      dx: 20, dy: -110 },
  ];
  if (view.dualBeams) {
    parts.push({ name: 'beam2', text: 'beam 2 (green), from the right', x: 632, y: centre.y,
                 dx: -150, dy: -110 });
  }
  let reflected = null;
  let refracted = null;
  let arrow = null;
  let arrowDistance = 0;
  for (let y = 0; y < 480; y += 1) {
    for (let x = 0; x < 640; x += 1) {
      const c = colourAt(x, y);
      if (c === 0) continue;
      const d = Math.hypot(x - bx, y - by);
      if (c === white && !reflected && y < 440) reflected = { x, y };
      else if ((c === yellow || c === green) && d < 44 && !refracted) refracted = { x, y };
      else if (c === red && d > arrowDistance && d < 150) {
        arrow = { x, y };
        arrowDistance = d;
      }
    }
  }
  if (refracted) {
    parts.push({ name: 'refracted', text: 'a photon bent by the glass', ...refracted, dx: 40,
                 dy: 120 });
  }
  if (reflected) {
    parts.push({ name: 'reflected', text: 'a reflected photon (white)', ...reflected, dx: 30,
                 dy: 40 });
  }
  if (arrow && arrowDistance > 52) {
    parts.push({ name: 'arrow', text: 'the applied force (red arrow)', ...arrow, dx: -90,
                 dy: 60 });
  }
  return parts;
}

// Labels are placed one by one, each at the first free place among places around its part,
// the part's own offset first: a place is free when it lies inside the picture and overlaps no
// label placed before it, and, where the picture leaves room, covers no part's point either.
const labelHeight = 16;
const labelGap = 2;
const rings = [0, 24, 40, 64, 96, 140, 200, 280, 380];
const directions = 16;

const overlaps = (a, b) =>
  a.left < b.left + b.width + labelGap && b.left < a.left + a.width + labelGap &&
  a.top < b.top + b.height + labelGap && b.top < a.top + a.height + labelGap;

const covers = (box, point) =>
  point.x >= box.left - 4 && point.x <= box.left + box.width + 4 &&
  point.y >= box.top - 4 && point.y <= box.top + box.height + 4;

/// Boxes for `labels` (each { x, y, dx, dy, width }: the part's point, where its label's centre
/// would like to be from it, the text's width) inside `bounds`, none over another; a label with
/// no free place anywhere is left out (null) rather than drawn over one.
export function placeLabels(labels, bounds = { width: 640, height: 480 }, fixed = []) {
  const placed = [...fixed];
  const points = labels.map((l) => ({ x: l.x, y: l.y }));
  const inside = (left, top, width) => ({
    left: Math.min(Math.max(left, 2), bounds.width - 2 - width),
    top: Math.min(Math.max(top, 2), bounds.height - 2 - labelHeight),
    width,
    height: labelHeight,
  });
  return labels.map((label, i) => {
    const width = Math.ceil(label.width) + 6;
    const wanted = { x: label.x + label.dx, y: label.y + label.dy };
    const places = [];
    for (const radius of rings) {
      for (let k = 0; k < (radius === 0 ? 1 : directions); ++k) {
        const angle = Math.atan2(label.dy, label.dx) + (2 * Math.PI * k) / directions;
        places.push(inside(wanted.x + radius * Math.cos(angle) - width / 2,
                           wanted.y + radius * Math.sin(angle) - labelHeight / 2, width));
      }
    }
    // Failing those, every place of the picture, nearest the wanted one first.
    const everywhere = () => {
      const grid = [];
      for (let top = 2; top + labelHeight <= bounds.height - 2; top += 4) {
        for (let left = 2; left + width <= bounds.width - 2; left += 4) {
          grid.push(inside(left, top, width));
        }
      }
      const distance = (b) => Math.hypot(b.left + width / 2 - wanted.x,
                                         b.top + labelHeight / 2 - wanted.y);
      return grid.sort((a, b) => distance(a) - distance(b));
    };
    const free = (box, strict) => !placed.some((p) => overlaps(box, p)) &&
      (!strict || !points.some((p, j) => j !== i && covers(box, p)));
    const box = places.find((b) => free(b, true)) ?? places.find((b) => free(b, false)) ??
                everywhere().find((b) => free(b, false)) ?? null;
    if (box) placed.push(box);
    return box;
  });
}

function drawParts(c, parts, fixed) {
  c.font = '12px system-ui, sans-serif';
  c.lineWidth = 1;
  const boxes = placeLabels(parts.map((part) => ({
    ...part, width: c.measureText(part.text).width })), undefined, fixed);
  parts.forEach((part, i) => {
    const box = boxes[i];
    if (!box) return;
    // The leader runs from the part's point to the nearest point of its label.
    const ex = Math.min(Math.max(part.x, box.left), box.left + box.width);
    const ey = Math.min(Math.max(part.y, box.top), box.top + box.height);
    c.strokeStyle = '#fff';
    c.beginPath();
    c.moveTo(part.x, part.y);
    c.lineTo(ex, ey);
    c.stroke();
    c.beginPath();
    c.arc(part.x, part.y, 3, 0, 2 * Math.PI);
    c.stroke();
    c.fillStyle = 'rgba(0, 0, 0, 0.8)';
    c.fillRect(box.left, box.top, box.width, box.height);
    c.fillStyle = '#fff';
    c.textBaseline = 'alphabetic';
    c.fillText(part.text, box.left + 3, box.top + 12);
  });
  return boxes;
}

let explaining = false;
export function wireExplain(button) {
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    explaining = !explaining;
    button.setAttribute('aria-pressed', String(explaining));
    if (!explaining) {
      delete overlay.dataset.parts;
      delete overlay.dataset.labels;
    }
  });
}

export function drawOverlay(view) {
  const dpr = window.devicePixelRatio || 1;
  const { width, height } = overlay.getBoundingClientRect();
  if (!width || !height) return;
  const deviceWidth = Math.round(width * dpr);
  const deviceHeight = Math.round(height * dpr);
  if (overlay.width !== deviceWidth || overlay.height !== deviceHeight) {
    overlay.width = deviceWidth;
    overlay.height = deviceHeight;
  }
  const c = overlay.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.clearRect(0, 0, deviceWidth, deviceHeight);
  if (!Number.isFinite(view.kickX) || !Number.isFinite(view.kickY)) return;
  const scale = deviceWidth / pictureWidth;  // device pixels per picture pixel
  c.setTransform(scale, 0, 0, scale, 0, 0);
  const length = Math.hypot(view.kickX, view.kickY) * arrowScale;
  const bx = centre.x + view.beadX;
  const by = centre.y + view.beadY;
  const ux = view.kickX / (Math.hypot(view.kickX, view.kickY) || 1);
  const uy = view.kickY / (Math.hypot(view.kickX, view.kickY) || 1);
  const x0 = bx + ux * beadRadius;
  const y0 = by + uy * beadRadius;
  const x1 = x0 + ux * length;
  const y1 = y0 + uy * length;
  c.strokeStyle = colour;
  c.fillStyle = colour;
  c.lineWidth = Math.max(1, 1.5 / Math.min(scale, 1.5));
  if (length >= 1) {
    c.beginPath();
    c.moveTo(x0, y0);
    c.lineTo(x1, y1);
    const head = Math.min(6, length / 2);
    c.moveTo(x1, y1);
    c.lineTo(x1 - head * (ux - uy * 0.5), y1 - head * (uy + ux * 0.5));
    c.moveTo(x1, y1);
    c.lineTo(x1 - head * (ux + uy * 0.5), y1 - head * (uy - ux * 0.5));
    c.stroke();
  }
  c.font = '11px system-ui, sans-serif';
  c.textBaseline = 'bottom';
  const label = `optical force ${opticalForceWords(view)}`;
  // Above the bead, kept inside the picture; the other labels keep off it.
  const textWidth = c.measureText(label).width;
  const textX = Math.min(Math.max(4, bx - 90), pictureWidth - 4 - textWidth);
  const textY = Math.min(Math.max(14, by - beadRadius - 6), 478);
  c.fillText(label, textX, textY);
  const forceBox = { left: textX, top: textY - 12, width: textWidth, height: 12 };
  if (explaining) {
    const parts = findParts(view);
    const boxes = drawParts(c, parts, [forceBox]);
    overlay.dataset.parts = parts.filter((p, i) => boxes[i]).map((p) => p.name).join(' ');
    overlay.dataset.labels = JSON.stringify([
      { name: 'optical force', ...forceBox },
      ...parts.flatMap((p, i) => (boxes[i] ? [{ name: p.name, ...boxes[i] }] : []))]);
  }
}
