// Fitting the picture: the largest whole number of device pixels per picture pixel that fits,
// placed on whole device pixels.
const width = 640;
const height = 480;

// Phones held upright, and anything as narrow.
const narrowWidth = 600;

const wideLayout = matchMedia('(min-width: 1040px) and (min-aspect-ratio: 1/1)');

// A picture edge between device pixels would blend its outer row with the page, and Chromium
// snaps boxes to whole CSS pixels on the way: the first device pixel from `device` that is a
// whole CSS pixel too (at ratio 1.25 every fifth, at 1.5 every third).
function exactDevicePixel(device, dpr) {
  for (let candidate = device; candidate < device + 64; ++candidate) {
    const css = candidate / dpr;
    if (Math.abs(Math.round(css) - css) * dpr < 1e-6) return candidate;
  }
  return device;
}

// The picture's size in device pixels for the room it has: the largest whole scale that fits;
// below one, the picture shrinks by a whole factor, as the desktop window does. Never cropped.
// `fill`: a narrow screen, where the picture takes at least 80 % of the width: in whole device
// pixels per picture pixel where that reaches it, else at the largest size that fits, nearest
// neighbour, where at a pixel ratio of 2 or more an uneven device pixel is too small to see.
export function pictureSize(deviceWidth, deviceHeight, dpr, fill = false) {
  const holdsSize = (w, h) => Number.isInteger((w / dpr) * 64) && Number.isInteger((h / dpr) * 64);
  if (fill && dpr >= 2 && deviceWidth >= width && deviceHeight >= height) {
    const whole = pictureSize(deviceWidth, deviceHeight, dpr);
    if (whole.width >= 0.8 * deviceWidth) return whole;
    const largest = Math.floor(Math.min(deviceWidth / width, (deviceHeight / height)) * width);
    for (let w = largest; w > whole.width; --w) {
      if (w % 4 === 0 && holdsSize(w, (w * 3) / 4)) {
        return { width: w, height: (w * 3) / 4, shrink: 1, whole: false };
      }
    }
    const w = largest - (largest % 4);
    return { width: w, height: (w * 3) / 4, shrink: 1, whole: false };
  }
  if (deviceWidth >= width && deviceHeight >= height) {
    const fits = Math.floor(Math.min(deviceWidth / width, deviceHeight / height));
    // A size layout cannot hold in its 1/64 CSS pixels (2560 device pixels at ratio 3 are
    // 853.33 CSS pixels) is drawn with a column a pixel short here and there: the largest
    // scale whose size layout holds, when there is one.
    const holds = (scale) => holdsSize(width * scale, height * scale);
    let scale = fits;
    while (scale > 1 && !holds(scale)) --scale;
    if (!holds(scale)) scale = fits;
    return { width: width * scale, height: height * scale, shrink: 1, whole: true };
  }
  const shrink = Math.max(Math.ceil(width / deviceWidth), Math.ceil(height / deviceHeight));
  return { width: Math.ceil(width / shrink), height: Math.ceil(height / shrink), shrink,
           whole: true };
}

// Sizes the stage and places the picture in it; returns how much smaller than its pixels it is
// shown (1: not at all). Shrunk, the program draws it into the small canvas over the picture,
// a block of pixels as one, so that one-pixel lines survive.
export function fit({ intro, stage, canvas, small, overlay, bar }) {
  const dpr = window.devicePixelRatio || 1;
  const full = document.fullscreenElement === stage;
  if (full || wideLayout.matches) document.body.removeAttribute('data-title-below');
  const introAbove = intro.getBoundingClientRect().top < stage.getBoundingClientRect().top;
  const availWidth = stage.clientWidth;
  const devicePixels = (css) => Math.max(1, Math.floor(css * dpr + 1e-6));
  const fill = window.innerWidth <= narrowWidth;
  const size = (w, h) => pictureSize(w, h, dpr, fill);
  const deviceWidth = devicePixels(availWidth);
  let availHeight;
  let picture;
  if (full) {
    availHeight = stage.clientHeight;
    picture = size(deviceWidth, devicePixels(availHeight));
  } else if (wideLayout.matches) {
    availHeight = window.innerHeight - bar.offsetHeight;
    picture = size(deviceWidth, devicePixels(availHeight));
  } else {
    // Below the title when it fits there as large; otherwise the title goes below the picture,
    // rather than the picture shrinking.
    const below = window.innerHeight - intro.offsetHeight;
    const belowSize = size(deviceWidth, devicePixels(below));
    const wholeSize = size(deviceWidth, devicePixels(window.innerHeight));
    const titleBelow = wholeSize.width > belowSize.width;
    document.body.toggleAttribute('data-title-below', titleBelow);
    availHeight = titleBelow || !introAbove ? window.innerHeight : below;
    picture = titleBelow ? wholeSize : belowSize;
  }
  if (!full) {
    // Room for the few device pixels the picture may move to sit on whole ones.
    stage.style.height = wideLayout.matches ? `${Math.max(availHeight, picture.height / dpr)}px`
                                            : `${picture.height / dpr + (dpr === 1 ? 0 : 4)}px`;
  }
  // The stage itself starts on such a pixel: the box edges above it (the title's lines) fall
  // anywhere.
  stage.style.marginTop = '0px';
  const unshifted = stage.getBoundingClientRect().top + window.scrollY;
  const shift = exactDevicePixel(Math.ceil(unshifted * dpr - 1e-6), dpr) / dpr - unshifted;
  stage.style.marginTop = `${Math.round(shift * 64) / 64}px`;
  const box = stage.getBoundingClientRect();
  const stageLeft = box.left + window.scrollX;
  const stageTop = box.top + window.scrollY;
  const left = exactDevicePixel(Math.round(stageLeft * dpr + (box.width * dpr - picture.width) / 2),
                                dpr);
  const top = exactDevicePixel(
    Math.round(stageTop * dpr + Math.max(0, (box.height * dpr - picture.height) / 2)), dpr);
  for (const element of [canvas, small, overlay]) {
    element.style.width = `${picture.width / dpr}px`;
    element.style.height = `${picture.height / dpr}px`;
    element.style.left = `${Math.round(left / dpr - stageLeft)}px`;
    element.style.top = `${Math.round(top / dpr - stageTop)}px`;
  }
  canvas.dataset.devicePixels = `${picture.width}x${picture.height}`;
  canvas.dataset.pixels = picture.whole ? 'whole' : 'nearest';
  small.hidden = picture.shrink === 1;
  if (picture.shrink > 1 && small.width !== picture.width) {
    small.width = picture.width;
    small.height = picture.height;
  }
  return picture.shrink;
}

export function toggleFullScreen(stage, canvas) {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (stage.requestFullscreen) {
    stage.requestFullscreen().catch(() => {});
  }
  canvas.focus();
}

// Full screen on a touch screen, where no keyboard is at hand, takes the pad along over the
// picture, with a button that hides it; out of full screen it goes back where it was.
const touch = matchMedia('(pointer: coarse)');
let padHome = null;  // where the pad lives out of full screen
function carryPad(stage) {
  const pad = document.getElementById('pad');
  const toggle = document.getElementById('pad-toggle');
  const full = document.fullscreenElement === stage;
  if (full && touch.matches && pad.parentElement !== stage) {
    padHome ??= { parent: pad.parentElement, next: pad.nextElementSibling };
    stage.append(pad);
  } else if (!full && padHome && pad.parentElement === stage) {
    padHome.parent.insertBefore(pad, padHome.next);
    pad.removeAttribute('data-hidden');
    toggle.textContent = 'Hide the keys';
    toggle.setAttribute('aria-expanded', 'true');
  }
}

export function wirePadToggle() {
  const pad = document.getElementById('pad');
  const toggle = document.getElementById('pad-toggle');
  toggle.addEventListener('mousedown', (event) => event.preventDefault());
  toggle.addEventListener('click', () => {
    const hide = !pad.hasAttribute('data-hidden');
    pad.toggleAttribute('data-hidden', hide);
    toggle.textContent = hide ? 'Show the keys' : 'Hide the keys';
    toggle.setAttribute('aria-expanded', String(!hide));
  });
}

// Fits now and whenever the room changes; `shrunk` hears of each new shrink.
export function keepFitted(elements, shrunk) {
  let shrink = 1;
  const refit = () => {
    const now = fit(elements);
    if (now !== shrink) shrunk(now);
    shrink = now;
  };
  window.addEventListener('resize', refit);
  document.addEventListener('fullscreenchange', () => {
    carryPad(elements.stage);
    refit();
  });
  wideLayout.addEventListener('change', refit);
  if (window.ResizeObserver) new ResizeObserver(refit).observe(elements.bar);
  refit();
}
