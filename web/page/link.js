// A link that replays a run: the page's address carries a key script and the console's lines,
// as the headless tool takes them (--keys "STEP:KEY ...", --console "0.01\n"), so that everyone
// who opens it sees the same run, bit for bit; and the link for the run so far.

/// The run the address asks for, or null: #keys=...&console=...
export function linkedRun(hash = location.hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const keys = params.get('keys') ?? '';
  const console = params.get('console') ?? '';
  return keys || console ? { keys, console } : null;
}

// The console's lines in the headless tool's escapes: a backslash doubled, a line end as \n.
function escapeConsole(text) {
  return text.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n');
}

/// The address that replays `log` (the program's key script and console lines so far).
export function linkFor(log, base = `${location.origin}${location.pathname}`) {
  const params = new URLSearchParams();
  params.set('keys', log.keys.trim());
  if (log.console) params.set('console', escapeConsole(log.console));
  return `${base}#${params.toString().replace(/\+/g, '%20')}`;
}
