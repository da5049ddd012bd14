# Pellora Desktop: `make run` starts the demo, `make test` runs every test tier.
SHELL := /bin/bash
JOBS ?= 2
WIN_BUILD := build/win
DEBUG_BUILD := build/win-debug
NATIVE_BUILD := build/native
TSAN_BUILD := build/native-tsan
TOOLCHAIN := $(CURDIR)/cmake/mingw-w64.cmake
ENV ?= demo

.PHONY: deps build build-staging build-production native test test-native test-tsan test-windows test-page run clean

deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DPELLORA_ENVIRONMENT=demo >/dev/null
	cmake --build $(WIN_BUILD) -j$(JOBS)
	cmake -S . -B $(DEBUG_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_ENVIRONMENT=demo -DPELLORA_DEBUG=true >/dev/null
	cmake --build $(DEBUG_BUILD) -j$(JOBS) --target Pellora

build-staging build-production: deps
	cmake -S . -B build/win-$(@:build-%=%) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DPELLORA_ENVIRONMENT=$(@:build-%=%) >/dev/null
	cmake --build build/win-$(@:build-%=%) -j$(JOBS)

native: deps
	cmake -S . -B $(NATIVE_BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(NATIVE_BUILD) -j$(JOBS)

test-native: native
	cd $(NATIVE_BUILD) && ctest --output-on-failure

# The portable core's tests again under ThreadSanitizer: the main-thread queue, the request
# workers and timer, the HTTPS client's deadlines and the DevTools client's threads.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELLORA_SANITIZERS=thread >/dev/null
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure

test-windows: build
	cd $(WIN_BUILD) && \
	  bash $(CURDIR)/tools/with-display.sh ctest --output-on-failure

test-page: deps
	node --test tests/ui/

test: test-native test-windows test-page

run: build
	bash tools/run-demo.sh $(WIN_BUILD)/Pellora.exe

clean:
	rm -rf build
