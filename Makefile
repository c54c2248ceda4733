# The two commands of the README. Each installs what is missing first.
.PHONY: build test run clean

build:
	@scripts/deps.sh
	@scripts/build.sh

test:
	@scripts/test.sh

run:
	@scripts/run.sh

clean:
	rm -rf build build-ci
