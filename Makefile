# The two commands of the README. Everything else is a step they share.

# Compiler cache hits across clones of the tree (CI builds a fresh clone on the same machine).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: run test tsan fuzz package bootstrap build-debug build-release clean

run: bootstrap
	cmake --preset release
	cmake --build --preset release --target lumo-server lumo-render
	scripts/run_local

test: bootstrap build-debug
	scripts/format_check
	ctest --preset debug
	scripts/fuzz_smoke

# The suite under ThreadSanitizer, less the browser tests and the fuzz corpora; a build of its own, so not
# part of make test.
tsan: bootstrap
	cmake --preset tsan
	cmake --build --preset tsan -j2
	ctest --preset tsan

# One fuzz target for a while: make fuzz TARGET=http [FUZZ_SECONDS=600]
fuzz: bootstrap
	scripts/fuzz $(TARGET)

# The Debian package, from the optimised service and preview tool only (not the benchmarks).
package: bootstrap
	cmake --preset release
	cmake --build --preset release --target lumo-server lumo-render
	cd build/release && cpack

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
