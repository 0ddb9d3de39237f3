# `make run` and `make test` install what is missing first; `./setup`
# does the same where make itself is still missing.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# More for ctest, e.g. --repeat until-pass:2
CTEST_ARGS ?=

# The C++ sources the format check covers: every project folder there is.
SOURCE_DIRS = $(wildcard app feeds net episodes directory res platform service tests bench tools fuzz)
configure = cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
CONFIGURE = $(call configure,$(BUILD))

.PHONY: run test deps deps-run deps-bench build format install bench fuzz picture clean

# `make run` and `make install` need only what builds and runs the program;
# the tests and the format check add their tools, the benchmarks their peers.
deps-run:
	@./tools/install-deps.sh run

deps:
	@./tools/install-deps.sh test

deps-bench:
	@./tools/install-deps.sh bench

build: deps
	$(CONFIGURE) -DQUILLON_BUILD_TESTS=ON -DQUILLON_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Quillon against a local directory service on loopback (tools/run-with-service.sh).
run: deps-run
	$(CONFIGURE) -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target quillon quillon-directory
	./tools/run-with-service.sh $(BUILD) $(ARGS)

format: deps
	find $(SOURCE_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | \
	    xargs -0 clang-format --dry-run --Werror

test: build format
	./tools/check-layers.sh
	./tools/check-layers-test.sh
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# A build of its own without tests or benchmarks, configured for PREFIX so
# that the unit names the installed program; DESTDIR, when set, is put
# before PREFIX, as packagers expect.
install: deps-run
	$(call configure,$(INSTALL_BUILD)) -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF \
	    -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD)

# The bench set first, so that one apt-get runs at a time even under make -j.
bench: deps-bench
	$(MAKE) build
	./bench/download.sh $(BUILD)
	./bench/scan.sh $(BUILD)
	./service/bench/run.sh $(BUILD)
	./bench/startup.sh $(BUILD)

# Each fuzz program in turn for FUZZ_SECONDS, in a clang build of its own.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQUILLON_FUZZ=ON -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	./tools/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

picture: build
	$(BUILD)/tools/window-picture docs/main-window.png docs/main-window-large.png

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD)
