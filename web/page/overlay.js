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
}
