# Pellora Desktop: `make run` starts the demo, `make test` runs every test tier.
SHELL := /bin/bash
JOBS ?= 2
WIN_BUILD := build/win
DEBUG_BUILD := build/win-debug
NATIVE_BUILD := build/native
TSAN_BUILD := build/native-tsan
TOOLCHAIN := $(CURDIR)/cmake/mingw-w64.cmake
ENV ?= demo
# The build trees share compiled objects through ccache, whatever their folder.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

# Live builds: the settings that name the backend. Empty means the documented default.
API_BASE_URL ?=
AUTH_URL ?=
PUBLISHABLE_KEY ?=
COMPILED_CONFIG_FILE ?=
# -D when a value is given, else -U so that the default of CMakeLists.txt applies again.
cache_setting = $(if $(2),-D$(1)=$(2),-U$(1))
live_settings = $(call cache_setting,PELLORA_$(1)_API_BASE_URL,$(API_BASE_URL)) \
  $(call cache_setting,PELLORA_SUPABASE_URL,$(AUTH_URL)) \
  $(call cache_setting,PELLORA_SUPABASE_PUBLISHABLE_KEY,$(PUBLISHABLE_KEY)) \
  $(call cache_setting,PELLORA_COMPILED_CONFIG_FILE,$(abspath $(COMPILED_CONFIG_FILE)))

# The staging test build: a staging debug build whose settings name the local backend
# stand-in (tools/live-backend) on fixed loopback ports and carry the manifest digest of the
# test reader bundle (the stand-in worker, made by this build's reader_bundle target; the
# configure step reads its digest file, so a fresh tree is configured again once the
# bundle exists). One build serves every test of the live path, so its configuration
# lives in this one place.
STAGING_TEST_BUILD := build/win-staging-test
LIVE_API_PORT := 47443
LIVE_AUTH_PORT := 47444
STAGING_TEST_DIGEST_FILE := $(STAGING_TEST_BUILD)/reader-bundle/digest.txt
STAGING_TEST_CONFIGURE = cmake -S . -B $(STAGING_TEST_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_ENVIRONMENT=staging -DPELLORA_DEBUG=true \
  -DPELLORA_STAGING_API_BASE_URL=https://127.0.0.1:$(LIVE_API_PORT)/v1 \
  -DPELLORA_SUPABASE_URL=https://127.0.0.1:$(LIVE_AUTH_PORT) \
  -DPELLORA_READER_MANIFEST_DIGEST=$$(head -c64 $(STAGING_TEST_DIGEST_FILE) 2>/dev/null) \
  -UPELLORA_SUPABASE_PUBLISHABLE_KEY -UPELLORA_COMPILED_CONFIG_FILE
STAGING_TEST_TARGETS := Pellora pellora_reader_live wintool trustca pipetool chart_standin reader_bundle

.PHONY: deps build build-staging build-production build-staging-test installer installer-staging installer-production native test test-native test-tsan test-windows test-page test-live run run-live screenshots clean

deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DPELLORA_ENVIRONMENT=demo >/dev/null
	cmake --build $(WIN_BUILD) -j$(JOBS)
	cmake -S . -B $(DEBUG_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORA_ENVIRONMENT=demo -DPELLORA_DEBUG=true >/dev/null
	cmake --build $(DEBUG_BUILD) -j$(JOBS) --target Pellora

build-staging build-production: deps
	cmake -S . -B build/win-$(@:build-%=%) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	  -DPELLORA_ENVIRONMENT=$(@:build-%=%) $(call live_settings,$(shell echo $(@:build-%=%) | tr a-z A-Z)) >/dev/null
	cmake --build build/win-$(@:build-%=%) -j$(JOBS) --target Pellora

build-staging-test: deps
	$(STAGING_TEST_CONFIGURE) >/dev/null
	cmake --build $(STAGING_TEST_BUILD) -j$(JOBS) --target reader_bundle
	$(STAGING_TEST_CONFIGURE) >/dev/null
	cmake --build $(STAGING_TEST_BUILD) -j$(JOBS) --target $(STAGING_TEST_TARGETS)

# The setup programs: build/win/Pellora-Setup-<version>.exe and build/win-<env>/Pellora-Setup-<version>-<env>.exe.
installer: deps
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DPELLORA_ENVIRONMENT=demo >/dev/null
	cmake --build $(WIN_BUILD) -j$(JOBS) --target installer

installer-staging installer-production: deps
	cmake -S . -B build/win-$(@:installer-%=%) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release -DPELLORA_ENVIRONMENT=$(@:installer-%=%) >/dev/null
	cmake --build build/win-$(@:installer-%=%) -j$(JOBS) --target installer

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

# The installer's black-box test needs the release build's setup program.
test-windows: build
	cmake --build $(WIN_BUILD) -j$(JOBS) --target installer
	cd $(WIN_BUILD) && \
	  bash $(CURDIR)/tools/with-display.sh ctest --output-on-failure

# The page, and the check that the README and docs/ name only what is in the tree.
test-page: deps
	node --test tests/ui/ tests/docs/

# The live path end to end: the staging test build against the local backend stand-in.
# The default production build takes part too (started in the staging test build's prefix).
test-live: build-staging-test build-production
	cd $(STAGING_TEST_BUILD) && PELLORA_PRODUCTION_EXE=$(CURDIR)/build/win-production/Pellora.exe \
	  bash $(CURDIR)/tools/with-display.sh ctest -L live --output-on-failure

test: test-native test-windows test-page test-live

run: build
	bash tools/run-demo.sh $(WIN_BUILD)/Pellora.exe

run-live: build-staging-test
	bash tools/run-live.sh $(STAGING_TEST_BUILD) $(LIVE_API_PORT) $(LIVE_AUTH_PORT)

# The README's pictures (docs/*.png): the tests that save screenshots in build/screenshots/,
# then tools/screenshots.sh, which shoots the demo mini bar beside the chart stand-in and
# makes the small PNGs.
screenshots: build build-staging-test
	node --test tests/ui/journeys/sign-in.test.js tests/ui/journeys/cart-flow.test.js
	cd $(STAGING_TEST_BUILD) && bash $(CURDIR)/tools/with-display.sh ctest -R '^live_reader_worker$$' --output-on-failure
	bash tools/screenshots.sh $(WIN_BUILD)

clean:
	rm -rf build
