// An animated PNG of the picture's own pixels: palette indices, losslessly, each frame shown for
// as long as the picture stood still, halts included, so the clip keeps its sixteen colours and
// its length.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/// Records frames of a width x height picture whose colours are the 16 RGBA entries of
/// `palette`; `add` takes the canvas's RGBA pixels and the time, `finish` the end time and
/// gives the PNG's bytes.
export function createApng(width, height, palette) {
  const index = new Map();
  for (let i = 0; i < 16; ++i) {
    index.set((palette[4 * i] << 16) | (palette[4 * i + 1] << 8) | palette[4 * i + 2], i);
  }
  const frames = [];  // { data: Promise<deflated rows>, time }
  return {
    get frames() { return frames.length; },
    add(rgba, time) {
      const rows = new Uint8Array((width + 1) * height);
      for (let y = 0; y < height; ++y) {
        rows[y * (width + 1)] = 0;  // no filter
        for (let x = 0; x < width; ++x) {
          const p = (y * width + x) * 4;
          rows[y * (width + 1) + 1 + x] =
            index.get((rgba[p] << 16) | (rgba[p + 1] << 8) | rgba[p + 2]) ?? 0;
        }
      }
      frames.push({ data: deflate(rows), time });
    },
    async finish(endTime) {
      const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])];
      const header = new Uint8Array(13);
      const h = new DataView(header.buffer);
      h.setUint32(0, width);
      h.setUint32(4, height);
      header.set([8, 3, 0, 0, 0], 8);  // 8-bit palette indices
      parts.push(chunk('IHDR', header));
      const plte = new Uint8Array(48);
      for (let i = 0; i < 16; ++i) plte.set(palette.subarray(4 * i, 4 * i + 3), 3 * i);
      parts.push(chunk('PLTE', plte));
      const actl = new Uint8Array(8);
      new DataView(actl.buffer).setUint32(0, frames.length);  // and 0 plays: it loops
      parts.push(chunk('acTL', actl));
      let sequence = 0;
      for (let f = 0; f < frames.length; ++f) {
        const next = f + 1 < frames.length ? frames[f + 1].time : endTime;
        const delay = Math.max(1, Math.min(65535, Math.round(next - frames[f].time)));
        const fctl = new Uint8Array(26);
        const v = new DataView(fctl.buffer);
        v.setUint32(0, sequence++);
        v.setUint32(4, width);
        v.setUint32(8, height);
        v.setUint16(20, delay);
        v.setUint16(22, 1000);  // milliseconds
        parts.push(chunk('fcTL', fctl));
        const data = await frames[f].data;
        if (f === 0) {
          parts.push(chunk('IDAT', data));
        } else {
          const fdat = new Uint8Array(4 + data.length);
          new DataView(fdat.buffer).setUint32(0, sequence++);
          fdat.set(data, 4);
          parts.push(chunk('fdAT', fdat));
        }
      }
      parts.push(chunk('IEND', new Uint8Array(0)));
      return new Blob(parts, { type: 'image/png' });
    },
  };
}
