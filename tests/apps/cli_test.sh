#!/usr/bin/env bash
# The two programs as a shell meets them: exit codes, messages and output files.
# Usage: cli_test.sh HEADLESS [LIGHTTRAP]; the calibration tool beside HEADLESS is tried too.
set -uo pipefail
headless=$1
window=${2:-}
calibrate=$(dirname "$headless")/lighttrap-calibrate
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect CODE PATTERN -- command...: the exit code, and a pattern the combined output must match.
expect() {
  local code=$1 pattern=$2
  shift 3
  local out
  out=$("$@" 2>&1 </dev/null)
  local got=$?
  [[ $got -eq $code ]] || fail "$* exited $got, not $code: ${out:0:300}"
  [[ -z $pattern || $out =~ $pattern ]] || fail "$* printed '${out:0:300}', not matching '$pattern'"
}

expect 2 "--steps N is required \(see --help\)" -- "$headless"
expect 2 "unknown argument '--frobnicate'" -- "$headless" --steps 5 --frobnicate
expect 2 "names no key" -- "$headless" --steps 5 --keys "0:Bogus"
expect 0 "usage: lighttrap-headless --steps N" -- "$headless" --help
expect 106 "^Runtime error 106" -- "$headless" --steps 100 --keys "0:r" --console 'abc\n'
expect 0 "" -- "$headless" --steps 100 --keys "0:r" --console '0.5\n'
# An output problem is exit 3, naming the file and why.
expect 3 "cannot write $work/missing/state.json: No such file or directory" -- \
  "$headless" --steps 5 --state "$work/missing/state.json"
# Two outputs on one file would corrupt it: refused, by what the names name.
touch "$work/same.json"
ln -s same.json "$work/link.json"
mkdir "$work/sub"
for pair in "--state $work/x --trace $work/x" "--state - --screen -" \
  "--state $work/x --trace $work/./x" "--screen $work/sub/../x --trace $work/x" \
  "--state $work/same.json --trace $work/link.json"; do
  # shellcheck disable=SC2086 # each pair is two options with their values
  expect 2 "both write" -- "$headless" --steps 5 $pair
done
[[ ! -e $work/x ]] || fail "a refused run wrote an output"
# Standard output redirected to a file is that file.
out=$("$headless" --steps 5 --state - --trace "$work/same.json" 2>&1 >"$work/same.json")
code=$?
[[ $code -eq 2 && $out =~ "both write" ]] || fail "--state - into the trace's file: $code $out"
expect 0 "" -- "$headless" --steps 5 --state /dev/null --trace /dev/null

# An output is replaced whole or not at all: until the run is complete only a temporary beside
# it is written, and whatever ends the run early removes the temporary.
out_dir=$work/out
mkdir "$out_dir"
good() {  # good NAME...: files in out/ holding a content of their own
  local name
  for name in "$@"; do printf 'good %s\n' "$name" >"$out_dir/$name"; done
}
unchanged() {  # unchanged NAME...: those files untouched, and nothing else in out/
  local name
  for name in "$@"; do
    [[ $(cat "$out_dir/$name") == "good $name" ]] || fail "$name was changed"
  done
  [[ $(ls -A "$out_dir" | sort) == $(printf '%s\n' "$@" | sort) ]] ||
    fail "out/ holds $(ls -A "$out_dir" | tr '\n' ' '), not only $*"
  rm -f "$out_dir"/* "$out_dir"/.[!.]*
}

good state.json
expect 3 "cannot write $work/missing/trace.csv: No such file or directory" -- \
  "$headless" --steps 5 --state "$out_dir/state.json" --trace "$work/missing/trace.csv"
unchanged state.json

if [[ -w /dev/full ]]; then
  good trace.csv
  expect 3 "cannot write /dev/full: No space left on device" -- \
    "$headless" --steps 5 --state /dev/full --trace "$out_dir/trace.csv"
  unchanged trace.csv
  good trace.csv
  msg=$("$headless" --steps 5 --state - --trace "$out_dir/trace.csv" 2>&1 >/dev/full)
  code=$?
  [[ $code -eq 3 && $msg =~ "cannot write standard output: No space left on device" ]] ||
    fail "--state - into /dev/full: $code $msg"
  unchanged trace.csv
  msg=$("$headless" --help 2>&1 >/dev/full)
  code=$?
  [[ $code -eq 3 && $msg =~ "cannot write standard output: No space left on device" ]] ||
    fail "--help into /dev/full: $code $msg"
fi

# Descriptors 0-2 closed at start stay closed as far as the tool is concerned: no file opened
# later takes their place, and what would go there fails as it would on a closed stream.
good trace.csv
msg=$("$headless" --steps 5 --state - --trace "$out_dir/trace.csv" 2>&1 >&-)
code=$?
[[ $code -eq 3 && $msg =~ "cannot write standard output: Bad file descriptor" ]] ||
  fail "--state - with standard output closed: $code $msg"
unchanged trace.csv
"$headless" --steps 100 --keys "0:r" --console 'abc\n' --state "$out_dir/state.json" 2>&-
code=$?
[[ $code -eq 106 && $(head -c 15 "$out_dir/state.json") == '{"graphDriver":' ]] &&
  ! grep -q "Runtime error" "$out_dir/state.json" ||
  fail "standard error closed: $code $(head -c 100 "$out_dir/state.json")"
rm -f "$out_dir"/*
msg=$("$headless" --steps 5 --keys-file - 2>&1 <&-)
code=$?
[[ $code -eq 2 && $msg =~ "cannot read standard input: Bad file descriptor" ]] ||
  fail "--keys-file - with standard input closed: $code $msg"
"$headless" --help >&- 2>&-
code=$?
[[ $code -eq 3 ]] || fail "--help with standard output closed: exit $code"
# Both tools take descriptors 0-2 first thing, which only a trace of their system calls shows
# where nothing else is opened.
if command -v strace >/dev/null; then
  for tool in "$headless" "$calibrate"; do
    [[ -x $tool ]] || continue
    strace -o "$work/strace.log" -e trace=openat "$tool" --help <&- >&- 2>&-
    for fd in 0 1 2; do
      grep -q "\"/dev/null\", O_[A-Z]*) = $fd$" "$work/strace.log" ||
        fail "$(basename "$tool") with 0-2 closed does not open /dev/null as descriptor $fd"
    done
  done
fi

good trace.csv
# 2000 steps make a state of over 200 KB, more than the pipe and head's read can take, so the
# writer must meet the closed end whatever the timing.
"$headless" --steps 2000 --state - --trace "$out_dir/trace.csv" 2>"$work/pipe.err" | head -c 1 >/dev/null
code=${PIPESTATUS[0]}
[[ $code -eq 3 ]] && grep -q "cannot write standard output: Broken pipe" "$work/pipe.err" ||
  fail "--state - into a closed pipe: $code $(cat "$work/pipe.err")"
unchanged trace.csv

# A write that fails part way, here at a 16 KiB file size limit.
good state.json trace.csv
msg=$(ulimit -f 16 && "$headless" --steps 20000 --state "$out_dir/state.json" \
  --trace "$out_dir/trace.csv" 2>&1)
code=$?
[[ $code -eq 3 && $msg =~ "cannot write $out_dir/trace.csv: File too large" ]] ||
  fail "a trace past the file size limit: $code $msg"
unchanged state.json trace.csv

# A full disk: a small tmpfs, mounted where only this test sees it.
if [[ $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  mkdir "$work/small"
  # shellcheck disable=SC2016 # expanded by the inner shell
  msg=$(unshare -m bash -c 'mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
    printf "good\n" >"$1/trace.csv"
    "$2" --steps 20000 --trace "$1/trace.csv" 2>&1
    echo "exit $?; holds $(cat "$1/trace.csv"); files $(ls -A "$1")"' - "$work/small" "$headless")
  code=$?
  if [[ $code -ne 99 ]]; then
    [[ $msg =~ "cannot write $work/small/trace.csv: No space left on device" &&
      $msg =~ "exit 3; holds good; files trace.csv"$ ]] || fail "a full disk: ${msg:0:300}"
  fi
fi

# Stopped by a signal, a long run exits 128 + its number and changes nothing.
stop_run() {  # stop_run SIGNAL CODE
  good state.json trace.csv
  env --default-signal=INT "$headless" --steps 100000000 --state "$out_dir/state.json" \
    --trace "$out_dir/trace.csv" 2>"$work/stop.err" &
  local pid=$! i
  # The run is under way once its trace temporary holds steps.
  for ((i = 0; i < 100; i++)); do
    [[ -n $(find "$out_dir" -name '.trace.csv.*' -size +0) ]] && break
    sleep 0.1
  done
  kill -"$1" "$pid"
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "SIG$1 did not stop the run"
  fi
  wait "$pid"
  local code=$?
  [[ $code -eq $2 ]] || fail "stopped by SIG$1: exit $code, not $2"
  grep -q "stopped by SIG$1; no output file was replaced" "$work/stop.err" ||
    fail "stopped by SIG$1: $(cat "$work/stop.err")"
  unchanged state.json trace.csv
}
stop_run INT 130
stop_run TERM 143

# A complete run replaces the file, through a link if the name is one, with the mode a new
# file gets.
good state.json
ln -s state.json "$out_dir/link.json"
(umask 027 && exec "$headless" --steps 5 --state "$out_dir/link.json") ||
  fail "writing through a link"
[[ -L $out_dir/link.json && $(head -c 15 "$out_dir/state.json") == '{"graphDriver":' ]] ||
  fail "the link's file was not replaced: $(ls -l "$out_dir")"
[[ $(stat -c %a "$out_dir/state.json") == 640 ]] ||
  fail "a replaced file under umask 027 has mode $(stat -c %a "$out_dir/state.json")"
[[ $(ls -A "$out_dir" | tr '\n' ' ') == "link.json state.json " ]] || fail "out/: $(ls -A "$out_dir")"

# A link that leads nowhere yet leads to the file to create, as the shell's > takes it; the
# link stays a link.
ln -s new.json "$out_dir/dangling.json"
expect 0 "" -- "$headless" --steps 5 --state "$out_dir/dangling.json"
[[ -L $out_dir/dangling.json && $(head -c 15 "$out_dir/new.json") == '{"graphDriver":' ]] ||
  fail "a dangling link's file was not created: $(ls -l "$out_dir")"
rm -f "$out_dir"/*
ln -s "$work/missing/new.json" "$out_dir/nowhere.json"
ln -s loop.json "$out_dir/loop.json"
mkdir "$out_dir/dir"
for case in "nowhere.json:it links to $work/missing/new.json: No such file or directory" \
  "loop.json:Too many levels of symbolic links" \
  "dir/:Is a directory" "dir/..:Is a directory"; do
  expect 3 "cannot write $out_dir/${case%%:*}: ${case#*:}$" -- \
    "$headless" --steps 5 --state "$out_dir/${case%%:*}"
done
[[ $(ls -A "$out_dir" | tr '\n' ' ') == "dir loop.json nowhere.json " ]] || fail "out/: $(ls -A "$out_dir")"
rm -rf "${out_dir:?}"/*

# A name of one of the tool's descriptors writes that descriptor as it was opened, as "-" does:
# a log opened for appending is appended to, never replaced (and so never truncated).
for case in "--state /dev/stdout 1" "--state /dev/fd/1 1" "--state /proc/self/fd/1 1" \
  "--state /dev/stderr 2" "--trace /dev/fd/3 3" "--trace /proc/thread-self/fd/3 3"; do
  # shellcheck disable=SC2034 # option and name are used inside the eval
  read -r option name fd <<<"$case"
  printf 'log line\n' >"$work/log.txt"
  inode=$(stat -c %i "$work/log.txt")
  # shellcheck disable=SC2294 # eval only to redirect the descriptor the case names
  eval '"$headless" --steps 5 "$option" "$name" 3>/dev/null '"$fd"'>>"$work/log.txt"' ||
    fail "$case exited $?"
  [[ $(stat -c %i "$work/log.txt") == "$inode" && $(head -n 1 "$work/log.txt") == "log line" &&
    $(sed -n 2p "$work/log.txt") =~ ^(\{\"graphDriver\"|step,stepCount) ]] ||
    fail "$case: the log holds $(head -c 100 "$work/log.txt")"
done
expect 3 "cannot write /dev/fd/9: Bad file descriptor" -- "$headless" --steps 5 --state /dev/fd/9

# A target that can no longer take its file when the run ends (here a directory made at the
# screen's name mid-run) stops every output: the state before it is not replaced either. The
# trace into a pipe read only later holds the run until the directory is there.
good state.json
mkfifo "$work/trace.fifo"
"$headless" --steps 50000 --state "$out_dir/state.json" --screen "$out_dir/screen.png" \
  --trace "$work/trace.fifo" 2>"$work/late.err" &
late=$!
exec 7<"$work/trace.fifo"
mkdir "$out_dir/screen.png"
cat <&7 >/dev/null
exec 7<&-
wait "$late"
code=$?
[[ $code -eq 3 ]] && grep -q "cannot write $out_dir/screen.png: Is a directory" "$work/late.err" &&
  grep -q "no output file was replaced" "$work/late.err" ||
  fail "a target turned directory: $code $(cat "$work/late.err")"
rmdir "$out_dir/screen.png"
unchanged state.json

# The directory must take the temporary even where the file itself is writable, and the
# message says so. Root passes any permission, so as root the tool runs as nobody.
mkdir "$work/locked"
good_file=$work/locked/state.json
printf 'good\n' >"$good_file"
chmod 666 "$good_file"
chmod 555 "$work/locked"
chmod 755 "$work"
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
# As nobody only where nobody can run the tool: a build may sit in a private directory.
if [[ $(id -u) -ne 0 ]] || { command -v setpriv >/dev/null &&
  "${as_user[@]}" "$headless" --help >/dev/null 2>&1; }; then
  expect 3 "cannot write $good_file: cannot create a temporary file in $work/locked: Permission denied" -- \
    "${as_user[@]}" "$headless" --steps 5 --state "$good_file"
  [[ $(cat "$good_file") == good ]] || fail "the locked directory's file was changed"
fi
chmod 755 "$work/locked"

# Memory that runs out (a large screen under a small address-space limit) is exit 3 with the
# temporaries gone. The sanitizers reserve terabytes of address space, so there the limit would
# stop any run.
if ! grep -qa __asan_init "$headless"; then
  good state.json
  msg=$(ulimit -v 40000 && "$headless" --steps 5 --size 8192x8192 --state "$out_dir/state.json" 2>&1)
  code=$?
  [[ $code -eq 3 && $msg =~ "out of memory; no output file was replaced" ]] ||
    fail "out of memory: $code $msg"
  unchanged state.json
fi

# "q" read at the first poll ends the run after its first step: one trace line and a header.
expect 0 "" -- "$headless" --steps 500 --keys "0:q" --trace "$work/trace.csv" --state "$work/state.json"
[[ $(wc -l <"$work/trace.csv") -eq 2 ]] || fail "trace of a one-step run: $(cat "$work/trace.csv")"
head -n 1 "$work/trace.csv" | grep -qx 'step,stepCount,beadX,beadY,targetX,targetY,crossingCount' ||
  fail "trace header"
grep -q '"lastKey":113,' <<<"$("$headless" --steps 500 --keys "0:Alt+F10" --state -)" ||
  fail "Alt+F10 leaves 113 in lastKey"
grep -q '"stepCount":1,' "$work/state.json" || fail "the run on q ends after one step"

expect 0 "" -- "$headless" --steps 40 --size 320x200 --screen "$work/screen.png"
[[ $(head -c 8 "$work/screen.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the screen is not a PNG"

# A key script or console text past the kernel's 128 KiB limit on one argument comes from a
# file, or standard input, with the same grammar: the keys beyond the run change nothing.
"$headless" --steps 100 --keys "0:d 25:r" --console '0.5\n' --state "$work/short.json" </dev/null
{
  echo "0:d 25:r"
  for ((i = 0; i < 15000; i++)); do echo "1000000:z 1000000:Space"; done
} >"$work/long.keys"
{
  printf '%s' '0.5\n'
  for ((i = 0; i < 15000; i++)); do echo "0.25 is never read"; done
} >"$work/long.console"
(($(stat -c %s "$work/long.keys") > 131072 && $(stat -c %s "$work/long.console") > 131072)) ||
  fail "the long scripts are not long"
expect 0 "" -- "$headless" --steps 100 --keys-file "$work/long.keys" \
  --console-file "$work/long.console" --state "$work/long.json"
cmp -s "$work/short.json" "$work/long.json" || fail "--keys-file and --console-file"
"$headless" --steps 100 --keys-file - --console-file "$work/long.console" \
  --state "$work/stdin.json" <"$work/long.keys"
cmp -s "$work/short.json" "$work/stdin.json" || fail "--keys-file - reads standard input"
"$headless" --steps 100 --keys "0:d 25:r" --console-file - --state "$work/stdin.json" \
  <"$work/long.console"
cmp -s "$work/short.json" "$work/stdin.json" || fail "--console-file - reads standard input"
expect 2 "cannot read $work/none.keys: No such file or directory" -- \
  "$headless" --steps 5 --keys-file "$work/none.keys"

# An output that is one of the inputs would replace what is read: refused, by what the names
# name, and the input stays as it was. Each row: the options; KEYS and CONSOLE are the files.
echo "0:d" >"$work/in.keys" && printf '0.5\\n' >"$work/in.console"
ln -sf in.keys "$work/keys-link"
for row in "--keys-file KEYS --state KEYS" "--keys-file KEYS --trace $work/keys-link" \
  "--console-file CONSOLE --trace CONSOLE" "--console-file CONSOLE --screen $work/./in.console" \
  "--keys-file KEYS --console-file CONSOLE --state $work/sub/../in.console"; do
  row=${row//KEYS/$work/in.keys}
  # shellcheck disable=SC2086 # each row is options with their values
  expect 2 "is the input --(keys|console)-file" -- "$headless" --steps 5 ${row//CONSOLE/$work/in.console}
done
out=$("$headless" --steps 5 --keys-file - --state "$work/in.keys" 2>&1 <"$work/in.keys")
code=$?
[[ $code -eq 2 && $out == *"is the input --keys-file '-'"* ]] || fail "standard input as --state: $code $out"
[[ $(cat "$work/in.keys") == "0:d" && $(cat "$work/in.console") == '0.5\n' ]] || fail "an input was replaced"
! compgen -G "$work/.in.*" >/dev/null || fail "a refused run left a temporary"
# Two names of one new file through a bind mount: one file, told by where the temporaries are.
if [[ $(id -u) -eq 0 ]] && mkdir -p "$work/real" "$work/bound" &&
  mount --bind "$work/real" "$work/bound" 2>/dev/null; then
  expect 2 "both write one file" -- "$headless" --steps 5 --state "$work/real/s.json" --trace "$work/bound/s.json"
  [[ -z $(ls -A "$work/real") ]] || fail "a refused run left $(ls -A "$work/real")"
  expect 0 "" -- "$headless" --steps 5 --state "$work/real/s.json" --trace "$work/bound/t.csv"
  umount "$work/bound"
else
  echo "skipped: the bind mount needs root"
fi

# What a script file may hold is capped, so an endless input is refused, not read until memory
# runs out; a file of exactly the cap is taken.
cap=$((16 << 20))
head -c "$cap" /dev/zero | tr '\0' ' ' >"$work/cap.keys"
expect 0 "" -- "$headless" --steps 5 --keys-file "$work/cap.keys"
echo >>"$work/cap.keys"
expect 2 "$work/cap.keys holds more than 16 MiB" -- "$headless" --steps 5 --keys-file "$work/cap.keys"
expect 2 "/dev/zero holds more than 16 MiB" -- "$headless" --steps 5 --console-file /dev/zero
yes 0:z | "$headless" --steps 5 --keys-file - 2>"$work/yes.err"
code=${PIPESTATUS[1]}
[[ $code -eq 2 ]] && grep -q "standard input holds more than 16 MiB" "$work/yes.err" ||
  fail "an endless standard input: $code $(cat "$work/yes.err")"
rm -f "$work/cap.keys"

# Echoed text cannot drive the terminal: control bytes and quotes escaped, long tokens cut,
# and a NUL in a file shown, not ending the message.
shown() {  # shown TEXT ARG...: exit 2 with TEXT in the message, literally
  local text=$1 msg
  shift
  msg=$("$headless" --steps 5 "$@" 2>&1)
  [[ $? -eq 2 && $msg == *"$text"* ]] || fail "$* printed '${msg:0:300}', not '$text'"
}
shown "unknown argument '--x\\x1b[31m\\'q'" $'--x\e[31m\'q'
shown "key token '0:\\x07a\\x00b' names no key" --keys-file <(printf '0:\aa\0b')
long_token=$(head -c 100000 /dev/zero | tr '\0' 'x')
msg=$("$headless" --steps 5 --keys "0:$long_token" 2>&1)
((${#msg} < 300)) && [[ $msg =~ "... (100002 bytes) names no key" ]] ||
  fail "a long token is echoed whole: ${msg:0:300}"
msg=$("$headless" --steps 5 --keys $'0:\e]0;title\a' 2>&1)
[[ $msg != *$'\e'* && $msg != *$'\a'* ]] || fail "control bytes echoed raw"

# The keyboard holds 16 keys, as a PC's does: a 17th typed before any is read is dropped.
# One key is read every 20 steps, so the 16th, read at step 300, ends the run there.
fifteen=$(printf '0:z %.0s' {1..15})
"$headless" --steps 400 --keys "$fifteen 0:q" --state "$work/q16.json" </dev/null
grep -q '"stepCount":301,' "$work/q16.json" || fail "q as the 16th key did not end the run"
"$headless" --steps 400 --keys "$fifteen 0:z 0:q" --state "$work/q17.json" </dev/null
grep -q '"stepCount":400,' "$work/q17.json" || fail "q as the 17th key was not dropped"

# Runs are deterministic: the same keys, the same state.
"$headless" --steps 3000 --keys "10:d 500:w 900:Right" --state "$work/a.json" </dev/null
"$headless" --steps 3000 --keys "10:d 500:w 900:Right" --state "$work/b.json" </dev/null
cmp -s "$work/a.json" "$work/b.json" || fail "two identical runs differ"

# Without a display the window program says only its own error, whatever the session lacks.
if [[ -n $window ]]; then
  mkdir -m 700 "$work/runtime"
  for session in "XDG_RUNTIME_DIR=$work/runtime" "-u XDG_RUNTIME_DIR"; do
    read -r -a without <<<"$session"
    expect 1 "^BGI Error: Graphics not initialized \(use InitGraph\)$" -- \
      env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${without[@]}" "$window"
  done
fi

[[ $failures -eq 0 ]] && echo "all command-line checks passed"
exit $((failures > 0))
