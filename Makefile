# Two commands do everything: `make run` builds and starts lighttrap, `make test` builds and runs
# every test. Both install missing Debian packages first when run as root. Each target has a
# build directory of its own, so their cached options never meet.
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: run install package test test-native test-soft test-cross test-sanitize fuzz bench lint web serve test-web

run:
	@scripts/deps.sh run
	cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF -DLIGHTTRAP_HEADLESS=OFF -DLIGHTTRAP_CALIBRATE=OFF
	cmake --build build/run -j $(JOBS) --target lighttrap
	./build/run/lighttrap

# The programs, their man pages, the desktop entry and the Python module under PREFIX
# (/usr/local unless told, which takes root). Only what they build with is installed first.
# Install and package build in folders of their own, and root's are apart from the user's, so
# that a `sudo make install` leaves nothing of root's where a later `make package` or
# `make install PREFIX=$HOME/.local` builds as the user.
PREFIX ?= /usr/local
as_root := $(if $(filter 0,$(shell id -u)),-root)
install:
	@scripts/deps.sh install python-build
	cmake -S . -B build/install$(as_root) -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF -DLIGHTTRAP_PYTHON=ON
	cmake --build build/install$(as_root) -j $(JOBS)
	cmake --install build/install$(as_root) --prefix $(PREFIX) --strip

# A Debian package of the same, its dependencies read off the programs, checked by lintian.
package:
	@scripts/deps.sh package python-build
	cmake -S . -B build/package$(as_root) -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF -DLIGHTTRAP_PYTHON=ON -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build/package$(as_root) -j $(JOBS)
	cd build/package$(as_root) && cpack -G DEB
	@# lintian leaves its ELF cache in the temporary directory: it goes into the build folder.
	TMPDIR=$(CURDIR)/build/package$(as_root) lintian --fail-on error,warning build/package$(as_root)/lighttrap_*.deb

# Every test: the native suite, the software extended type, other Linux machines under qemu and the
# browser build. The packages of all of them are checked first, so a missing set comes as one line.
# Each part is timed (scripts/timed), which CI prints at its end.
test:
	@scripts/deps.sh test cross web python
	scripts/timed test-native $(MAKE) --no-print-directory test-native
	scripts/timed test-soft $(MAKE) --no-print-directory test-soft
	scripts/timed test-cross $(MAKE) --no-print-directory test-cross
	scripts/timed test-web $(MAKE) --no-print-directory test-web

test-native:
	@scripts/deps.sh test python
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_WERROR=ON -DLIGHTTRAP_PYTHON=ON
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

# The suite again with the software extended type on this machine, where the tests' long double
# literals still carry the x87 bits: the same cases, the same whole-run digests. The numbers
# room's own suites work on bits and integers, the same code in either build, and run in
# test-native only.
test-soft:
	@scripts/deps.sh test
	cmake -S . -B build/soft -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_SOFT_EXTENDED=ON -DLIGHTTRAP_WERROR=ON -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_BENCH=OFF
	cmake --build build/soft -j $(JOBS)
	ctest --test-dir build/soft --output-on-failure -j $(JOBS)

# The headless tool cross-built for other Linux machines and run under qemu against the native
# whole-run digests: 64-bit ARM and big-endian IBM Z, where long double is binary128 and the
# software extended type is chosen by itself; 32-bit ARM, the software type on the two-halves
# wide integer; 32-bit x86, the x87 type again but 12 bytes wide. Each target builds in its own
# directory and runs as one qemu process, so CROSS_JOBS of them go at once; CROSS_TARGETS picks
# some, longest first (32-bit ARM emulates the most), so that two slots finish together.
CROSS_TARGETS ?= arm-linux-gnueabihf s390x-linux-gnu aarch64-linux-gnu i686-linux-gnu
CROSS_JOBS ?= 2
qemu.aarch64-linux-gnu := qemu-aarch64
qemu.s390x-linux-gnu := qemu-s390x
qemu.arm-linux-gnueabihf := qemu-arm
qemu.i686-linux-gnu := qemu-i386

test-cross:
	@scripts/deps.sh run cross
	$(MAKE) --no-print-directory -j $(CROSS_JOBS) $(addprefix test-cross-,$(CROSS_TARGETS))

# The runs' report is held back and printed whole, with the target's name on each line. Each
# target's build runs JOBS jobs of its own: the make it runs is not handed this one's job slots
# (MAKEFLAGS), which it would otherwise drop with a "-jN forced in submake" warning.
test-cross-%:
	cmake -S . -B build/$* --toolchain cmake/$*.cmake -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_CALIBRATE=OFF -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF -DLIGHTTRAP_PNG=OFF
	MAKEFLAGS= cmake --build build/$* -j $(JOBS) --target lighttrap-headless
	SCREEN=0 bash tests/runs/run_all.sh $(qemu.$*) build/$*/lighttrap-headless >build/$*/runs.log 2>&1; \
	  status=$$?; sed 's/^/$*: /' build/$*/runs.log; exit $$status

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, built by clang,
# whose UndefinedBehaviorSanitizer also checks that a floating-point value fits the integer it is
# cast to (float-cast-overflow, which GCC's leaves out). One pass of the whole suite: a second,
# built by GCC with its sanitizers, cost more than twice this build's time.
test-sanitize:
	@scripts/deps.sh test fuzz
	CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_SANITIZE=ON -DLIGHTTRAP_WERROR=ON -DLIGHTTRAP_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow
	cmake --build build/sanitize -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp \
	  ctest --test-dir build/sanitize --output-on-failure -j $(JOBS) --label-exclude window

bench:
	@scripts/deps.sh test
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target lighttrap_bench
	./build/bench/bench/lighttrap_bench

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed corpus, where any input
# that once found a fault is kept so that every run tries it again. A target is one process on
# one core, so FUZZ_JOBS of them go at once; each one's report is held back and printed whole.
FUZZ_TARGETS ?= number_input key_script soft_extended calibrate_options calibrate_merge trace_input
# A reader that allocates what a header claims, not what the input holds, is a find.
FUZZ_FLAGS_trace_input = -rss_limit_mb=1024 -malloc_limit_mb=64
FUZZ_JOBS ?= 2
fuzz:
	@scripts/deps.sh test fuzz
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_FUZZ=ON -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_CALIBRATE=OFF -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)
	$(MAKE) --no-print-directory -j $(FUZZ_JOBS) $(addprefix fuzz-run-,$(FUZZ_TARGETS))

fuzz-run-%:
	@mkdir -p build/fuzz/corpus/$*
	@cp fuzz/corpus/$*/* build/fuzz/corpus/$*/
	@build/fuzz/fuzz/$*_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_FLAGS_$*) \
	  -artifact_prefix=build/fuzz/$*- build/fuzz/corpus/$* >build/fuzz/$*.log 2>&1; \
	  status=$$?; sed 's/^/$*: /' build/fuzz/$*.log; exit $$status

# The repo's own formatting over every C++ file and its clang-tidy configuration over src/ and
# apps/, matched from the tree's root (a clone kept under a folder named src or apps would
# otherwise take the tests in too).
lint:
	@scripts/deps.sh test lint
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
	cmake -S . -B build/lint -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_BENCH=OFF >/dev/null
	run-clang-tidy -quiet -p build/lint -j $(JOBS) '^$(CURDIR)/(src|apps)/' >build/lint/tidy.log 2>&1 || \
	  { grep -E 'warning|error' build/lint/tidy.log | sort -u; exit 1; }
	@! grep -E '(warning|error):' build/lint/tidy.log || { echo "clang-tidy is not quiet"; exit 1; }

# The browser build with Debian's Emscripten: the page in build/web/site, which any static file
# server can serve as it is, and the headless tool for Node in build/web/node.
WEB_PORT ?= 8000
web:
	@scripts/deps.sh web
	emcmake cmake -S . -B build/web -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_HEADLESS=OFF -DLIGHTTRAP_PNG=OFF -DLIGHTTRAP_CALIBRATE=OFF -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF >/dev/null
	cmake --build build/web -j $(JOBS)

serve: web
	@echo "lighttrap on http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops)"
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory build/web/site

# The page in Debian's Chromium (screenshots in build/web/artifacts), its stiffness held to the
# same sweep built natively, then the WebAssembly headless tool under Node against the digests
# of the native model's whole runs.
test-web: web
	cd tests/web && npm ci --no-audit --no-fund
	cmake -S . -B build/web-native -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_HEADLESS=OFF -DLIGHTTRAP_PNG=OFF -DLIGHTTRAP_CALIBRATE=OFF -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF >/dev/null
	cmake --build build/web-native -j $(JOBS) --target lighttrap-stiffness-native
	STIFFNESS_NATIVE=build/web-native/lighttrap-stiffness-native node tests/web/browser_test.mjs build/web/site
	SCREEN=0 bash tests/runs/run_all.sh node --no-experimental-fetch build/web/node/lighttrap-headless.js
