# The two commands of the README. Everything else is a step they share.
.PHONY: run test bootstrap build-debug build-release fuzz clean

run: bootstrap build-release
	scripts/run_local

test: bootstrap build-debug
	ctest --preset debug
	scripts/fuzz_smoke

bootstrap:
	scripts/bootstrap

build-debug:
	cmake --preset debug
	cmake --build --preset debug

build-release:
	cmake --preset release
	cmake --build --preset release

clean:
	rm -rf build .run
