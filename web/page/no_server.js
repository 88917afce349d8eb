// Opened as a file, the page cannot load its program (browsers load modules and WebAssembly only
// from a server): say so in the picture's place and disable what cannot work. A classic script,
// since the page's modules never run here.
'use strict';

if (location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', () => {
    const words = 'This page runs a program that browsers load only from a web server, not from ' +
      'a file. In the folder of index.html run "python3 -m http.server 8000" and open ' +
      'http://127.0.0.1:8000/ (or run "make serve" in the source tree).';
    document.body.dataset.state = 'ended';
    document.body.dataset.noServer = '';
    const status = document.getElementById('status');
    status.textContent = words;
    status.toggleAttribute('data-ended', true);
    const message = document.createElement('p');
    message.id = 'no-server';
    message.textContent = words;
    const stage = document.getElementById('stage');
    stage.replaceChildren(message);
    stage.style.height = 'auto';
    for (const control of document.querySelectorAll('#view button, #side button, #side input')) {
      control.disabled = true;
    }
  });
}
