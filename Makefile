# The two commands of the README. Each installs what is missing first.
.PHONY: build test run tsan fuzz clean

build:
	@scripts/deps.sh
	@scripts/build.sh

test:
	@scripts/test.sh

run:
	@scripts/run.sh

# The threaded code (the tree's cache worker, the engine's client and
# service) under ThreadSanitizer, in a build of its own.
tsan:
	@scripts/deps.sh
	@scripts/tsan.sh

# Every libFuzzer harness of fuzz/, built with clang into build-fuzz and run
# for FUZZ_SECONDS each (default 180).
fuzz:
	@scripts/deps.sh
	@scripts/fuzz.sh

clean:
	rm -rf build build-ci build-tsan build-fuzz build-fuzz-ci
