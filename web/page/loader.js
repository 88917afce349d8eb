// Fetching the program's two files, with a plain answer for each way a server can get it wrong.
import { PageError, showNotice } from './status.js';

async function whyNotLoaded(file) {
  try {
    const response = await fetch(file, { method: 'HEAD', cache: 'no-store' });
    if (!response.ok) {
      return `${file} is missing on the server (HTTP ${response.status}): the site is ` +
             'incomplete; copy all of its files again.';
    }
    const type = response.headers.get('Content-Type') ?? 'no type';
    return `The server sends ${file} as "${type}", which the browser will not run as a script: ` +
           'it should be sent as text/javascript.';
  } catch {
    return `${file} could not be fetched: the server does not answer. Reload when it is back.`;
  }
}

let scriptLoaded = null;  // once per page: every start uses the same factory
export function loadProgramScript() {
  scriptLoaded ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'lighttrap.js';
    script.onload = () => {
      if (typeof createLighttrap === 'function') resolve();
      else reject(new PageError('lighttrap.js is damaged or incomplete: reload the page; if ' +
                                'that does not help, copy the site\'s files again.'));
    };
    script.onerror = () => whyNotLoaded('lighttrap.js').then((why) => reject(new PageError(why)));
    document.head.append(script);
  });
  return scriptLoaded;
}

export async function instantiateProgram(imports) {
  let response;
  try {
    response = await fetch('lighttrap.wasm', { credentials: 'same-origin' });
  } catch {
    throw new PageError('lighttrap.wasm could not be fetched: the server does not answer. ' +
                        'Reload when it is back.');
  }
  if (!response.ok) {
    throw new PageError(`lighttrap.wasm is missing on the server (HTTP ${response.status}): ` +
                        'the site is incomplete; copy all of its files again.');
  }
  const type = (response.headers.get('Content-Type') ?? '').split(';')[0].trim();
  const damaged = (error) => new PageError(
    `lighttrap.wasm is damaged or incomplete (${error.message}): reload the page; if that ` +
    'does not help, copy the site\'s files again.');
  try {
    if (type === 'application/wasm' && WebAssembly.instantiateStreaming) {
      return await WebAssembly.instantiateStreaming(response, imports);
    }
    showNotice(`The server sends lighttrap.wasm as "${type || 'no type'}" instead of ` +
               '"application/wasm": the page works, but loads faster from a server that ' +
               'sends the right type.');
    return await WebAssembly.instantiate(await response.arrayBuffer(), imports);
  } catch (error) {
    throw damaged(error);
  }
}

export function isProgramFault(error) {
  return error instanceof WebAssembly.RuntimeError ||
         error instanceof WebAssembly.CompileError || error instanceof WebAssembly.LinkError;
}
