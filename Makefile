# The two set-up commands: `make run` and `make test`. Both install what is
# missing first, so either works as the first command on a fresh machine.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: run test deps build bench picture clean

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quillon $(ARGS)

test: build
	./tools/check-layers.sh
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	./bench/download.sh $(BUILD)
	./bench/scan.sh $(BUILD)

picture: build
	$(BUILD)/tools/window-picture docs/main-window.png

clean:
	rm -rf $(BUILD)
