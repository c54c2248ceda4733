# The two commands of the README. Each installs what is missing first.
.PHONY: build test run tsan clean

build:
	@scripts/deps.sh
	@scripts/build.sh

test:
	@scripts/test.sh

run:
	@scripts/run.sh

# The threaded code (the tree's cache worker) under ThreadSanitizer, in a
# build of its own.
tsan:
	@scripts/deps.sh
	@scripts/tsan.sh

clean:
	rm -rf build build-ci build-tsan
