// The page's elements that more than one module uses, looked up once (modules run after the
// document is parsed).
const $ = (id) => document.getElementById(id);

export const ui = {
  body: document.body,
  intro: $('intro'),
  stage: $('stage'),
  canvas: $('screen'),
  small: $('screen-small'),
  overlay: $('overlay'),
  bar: $('bar'),
  status: $('status'),
  notice: $('notice'),
  focusHint: $('focus-hint'),
  takeKeys: $('take-keys'),
  goOn: $('go-on'),
  restart: $('restart'),
  fullscreen: $('fullscreen'),
  share: $('share'),
  shareLink: $('share-link'),
  fractionForm: $('fraction-form'),
  fractionInput: $('fraction'),
};

export { $ };
