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

function drawParts(c, parts) {
  c.font = '12px system-ui, sans-serif';
  c.lineWidth = 1;
  for (const part of parts) {
    const tx = Math.min(Math.max(part.x + part.dx, 4), 636);
    const ty = Math.min(Math.max(part.y + part.dy, 16), 470);
    const width = c.measureText(part.text).width;
    const left = Math.min(Math.max(tx - width / 2, 2), 638 - width);
    c.strokeStyle = '#fff';
    c.beginPath();
    c.moveTo(part.x, part.y);
    c.lineTo(left + width / 2, ty + (ty > part.y ? -12 : 3));
    c.stroke();
    c.beginPath();
    c.arc(part.x, part.y, 3, 0, 2 * Math.PI);
    c.stroke();
    c.fillStyle = 'rgba(0, 0, 0, 0.8)';
    c.fillRect(left - 3, ty - 12, width + 6, 16);
    c.fillStyle = '#fff';
    c.fillText(part.text, left, ty);
  }
}

let explaining = false;
export function wireExplain(button) {
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    explaining = !explaining;
    button.setAttribute('aria-pressed', String(explaining));
    if (!explaining) delete overlay.dataset.parts;
  });
}

export function drawOverlay(view) {
  const dpr = window.devicePixelRatio || 1;
  const width = overlay.clientWidth;
  const height = overlay.clientHeight;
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
  const textX = Math.min(Math.max(4, bx - 90), pictureWidth - 200);
  c.fillText(label, textX, Math.max(14, by - beadRadius - 6));
  if (explaining) {
    const parts = findParts(view);
    drawParts(c, parts);
    overlay.dataset.parts = parts.map((p) => p.name).join(' ');
  }
}
