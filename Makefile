# The two commands a new user needs:
#   make demo   installs what is missing, builds, and runs the demo host
#               against the controller simulator
#   make test   installs, runs the fast checks (make check), builds and runs
#               the whole suite natively, under AddressSanitizer +
#               UndefinedBehaviorSanitizer, under ThreadSanitizer, and the
#               Windows build under Wine, every warning an error
#   make install [PREFIX=/usr/local]
#               liblumo.so, lumo.h, the CMake package and lumo.pc, the lumo
#               tool and qorsim with their man pages, the documentation
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Most tests wait (logins, time-outs) rather than compute: ctest runs several
# for each core, at least 8 at once.
CTEST_JOBS ?= $(shell n=$$(( $(JOBS) * 4 )); [ $$n -lt 8 ] && n=8; echo $$n)
CTEST = ctest --output-on-failure -j$(CTEST_JOBS) --timeout 300
# make test's builds treat every warning as an error (LUMO_WERROR, kept in
# the build folder's cache; a first make configures without it).
STRICT = -DLUMO_WERROR=ON

.PHONY: all deps build install check tidy test test-native test-asan test-tsan test-win32 demo demo-7qz bench fuzz fuzz-coverage soak soak-plain clean format wheel dist-win32 deb test-packages dist check-reproducible

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)

# Stripped programs and library; as root, ldconfig then tells the loader of a
# new liblumo.so.1 in its folders (as /usr/local/lib).
install: build
	cmake --install build --prefix $(PREFIX) --strip
	if [ "$$(id -u)" = 0 ] && command -v ldconfig >/dev/null; then ldconfig; fi

# Seconds, before anything is built: format drift, the thread-safety
# analysis of the library's sources and the hosts' include folders
# (scripts/check), from the native build's compile commands.
check: deps
	cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	JOBS=$(JOBS) scripts/check build

# The checks of .clang-tidy over the library's sources; by hand, not part of
# make test (it takes minutes).
tidy:
	scripts/install-deps --tidy
	cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	run-clang-tidy-14 -quiet -p build -j$(JOBS) -extra-arg=-Wno-unknown-warning-option '^$(CURDIR)/(comm|exports|port)/'

test-native: deps
	cmake -S . -B build $(CMAKE_FLAGS) $(STRICT)
	cmake --build build -j$(JOBS)
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) $(STRICT) -DLUMO_SANITIZE=address,undefined
	cmake --build build-asan -j$(JOBS)
	cd build-asan && LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan-suppressions.txt:print_suppressions=0" $(CTEST)

test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) $(STRICT) -DLUMO_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(CTEST)

# The 32-bit Windows build (build-win32/Lumo.dll), its suite under Wine and
# the demo host binding the DLL with LoadLibraryA/GetProcAddress.
test-win32:
	JOBS=$(JOBS) CTEST_JOBS=$(CTEST_JOBS) LUMO_WERROR=ON scripts/test-win32 build-win32

test: check
	$(MAKE) test-native test-asan test-tsan test-win32

demo: build
	scripts/run-demo build

# The demo host on a controller-library session through our controller library.
demo-7qz: build
	scripts/run-demo-7qz build

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMO_BENCH=ON -DLUMO_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	scripts/run-bench build-bench

# Every fuzz target for FUZZ_SECONDS (default 60) under libFuzzer; not part
# of make test, which replays each target's seed corpus once instead.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps --fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz build-fuzz

# Line and branch coverage per file of comm/ and exports/ by every fuzz
# corpus (the seeds and build-fuzz/corpus), clang 14's source-based coverage.
fuzz-coverage:
	scripts/install-deps --fuzz
	scripts/fuzz-coverage build-fuzz-cov build-fuzz

# 64 sessions for SOAK_SECONDS (default 300) under AddressSanitizer, the
# proxy dropping connections at random; not part of make test.
SOAK_SECONDS ?= 300
soak: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DLUMO_SANITIZE=address,undefined -DLUMO_SOAK=ON
	cmake --build build-asan -j$(JOBS) --target lumo_soak
	build-asan/lumo_soak --seconds $(SOAK_SECONDS)

# The same soak without sanitizers (build-soak/, RelWithDebInfo) for
# SOAK_PLAIN_SECONDS (default 1800), resident memory and open descriptors
# printed every minute: the figures a production host would see.
SOAK_PLAIN_SECONDS ?= 1800
soak-plain: deps
	cmake -S . -B build-soak $(CMAKE_FLAGS) -DLUMO_SOAK=ON
	cmake --build build-soak -j$(JOBS) --target lumo_soak
	build-soak/lumo_soak --seconds $(SOAK_PLAIN_SECONDS) --every 60

# The Python wheel that carries liblumo.so.1, into build/packages/.
wheel: build
	scripts/make-wheel build build/packages

# The Windows release archive (and its debug archive, and the win32 wheel)
# from the cross build, into build-win32/packages/.
dist-win32:
	scripts/install-deps --win32
	cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(CMAKE_FLAGS)
	cmake --build build-win32 -j$(JOBS)
	scripts/make-dist-win32 build-win32 build-win32/packages
	scripts/make-wheel build-win32 build-win32/packages

# The Debian packages liblumo1, liblumo-dev and lumo-tools, built by
# dpkg-buildpackage from a copy of the checkout in build/deb-build/, checked
# by abidiff and lintian, into build/packages/.
deb:
	scripts/install-deps --packages
	JOBS=$(JOBS) scripts/make-deb build/packages build/deb-build

# The Debian packages built and then used from a scratch root; after make
# test in CI (it is not part of make test).
test-packages: deb
	tests/packages/check_deb.sh build/packages . build/deb-check

# Every package (the Debian packages, the wheels, the Windows archives) in
# build/dist/, with one SHA256SUMS.
dist: wheel dist-win32 deb
	rm -rf build/dist
	mkdir -p build/dist
	cp build/packages/*.deb build/packages/*.whl build-win32/packages/*.zip build-win32/packages/*.whl build/dist/
	cd build/dist && sha256sum $$(LC_ALL=C ls | grep -v SHA256SUMS) >SHA256SUMS
	@echo "build/dist:" && ls -l build/dist

# Builds every package twice in build-repro/ and compares them byte for byte.
check-reproducible:
	scripts/install-deps --packages
	JOBS=$(JOBS) scripts/check-reproducible build-repro

format:
	find port comm exports sim tests bench examples tools fuzz \( -name '*.h' -o -name '*.cc' -o -name '*.c' \) \
	  | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-bench build-win32 build-fuzz build-soak build-fuzz-cov build-repro
