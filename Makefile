# Two commands do everything: `make run` builds and starts lighttrap, `make test` builds and runs
# every test. Both install missing Debian packages first when run as root. Each target has a
# build directory of its own, so their cached options never meet.
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: run test test-sanitize fuzz bench

run:
	@scripts/deps.sh run
	cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF -DLIGHTTRAP_HEADLESS=OFF
	cmake --build build/run -j $(JOBS) --target lighttrap
	./build/run/lighttrap

test:
	@scripts/deps.sh test
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_WERROR=ON
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@scripts/deps.sh test
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_SANITIZE=ON -DLIGHTTRAP_WERROR=ON -DLIGHTTRAP_BENCH=OFF
	cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS) --label-exclude window

bench:
	@scripts/deps.sh test
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLIGHTTRAP_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target lighttrap_bench
	./build/bench/bench/lighttrap_bench

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed corpus, where any input
# that once found a fault is kept so that every run tries it again.
fuzz:
	@scripts/deps.sh test
	CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIGHTTRAP_FUZZ=ON -DLIGHTTRAP_WINDOW=OFF -DLIGHTTRAP_TESTS=OFF -DLIGHTTRAP_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)
	set -e; for target in number_input key_script; do \
	  mkdir -p build/fuzz/corpus/$$target; \
	  cp fuzz/corpus/$$target/* build/fuzz/corpus/$$target/; \
	  build/fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/$$target- build/fuzz/corpus/$$target; \
	done
