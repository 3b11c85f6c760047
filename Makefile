# Entry points: `make demo` builds the module and the panel host and plays the
# demo; `make test` builds everything and runs every test, native and under
# Wine. Both first install whatever Debian packages are missing.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

# Configures a preset's build folder (cmake/configure says how).
configure = $(2) cmake/configure $(1)

.PHONY: all deps native i686 gau test i686-tests native-tests wine-prefix demo bench view fuzz dist clean

all: i686

deps:
	@scripts/install-deps

native: deps
	@$(call configure,native)
	@cmake --build --preset native -j $(JOBS)

i686: deps
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS)

gau: deps
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS) --target gau

# The i686 build, with the Wine prefix made beside it, then the tests under
# Wine; beside them the native build and its tests, at a lower priority since
# nothing waits for them. Each step's output is shown whole when it ends, and
# every step runs that can whatever failed.
test:
	@$(MAKE) -j3 --output-sync=target --keep-going i686-tests native-tests

i686-tests: i686 wine-prefix
	@ctest --preset i686 -j $(JOBS)

native-tests: deps
	@$(call configure,native,nice)
	@nice cmake --build --preset native -j $(JOBS)
	@nice ctest --preset native -j $(JOBS)

wine-prefix: deps
	@cmake/wine-run --prepare

demo: deps
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS) --target gau panel
	@scripts/demo

# The gauge live in a window on $$DISPLAY; VIEW_ARGS adds options, such as
# VIEW_ARGS="--size 340x572 --record session.panel".
view: deps
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS) --target gau panel
	@scripts/panel view build/gau/queltTovrThrottles.gau $(VIEW_ARGS)

# BENCH_COMPARE="before=CLONE main=CLONE" adds other builds to the side-by-side
# figures of the panel's pixels (see bench/pixels-side-by-side), and
# BENCH_BEFORE=CLONE an earlier build to those of the commands (see
# bench/panel-commands).
bench: deps
	@$(call configure,native)
	@cmake --build --preset native -j $(JOBS) --target gauge_bench report_page_sample
	@build/native/bench/gauge_bench
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS) --target wine_bench panel_bench
	@cmake/wine-run build/i686/bench/wine_bench.exe build/gau/queltTovrThrottles.gau
	@cmake/wine-run build/i686/bench/panel_bench.exe build/gau/queltTovrThrottles.gau
	@cmake --build --preset i686 -j $(JOBS) --target gau panel start_floor spawn_floor
	@echo "the panel's commands:"
	@bench/panel-commands build/gau/queltTovrThrottles.gau "" $(BENCH_BEFORE)
	@echo "the view's refreshes:"
	@bench/view-rate build/gau/queltTovrThrottles.gau
	@if [ -n "$(BENCH_BEFORE)" ]; then \
	  VIEW_LABEL='before: view at 4x, --rate 60' bench/view-rate \
	    $(BENCH_BEFORE)/build/gau/queltTovrThrottles.gau $(BENCH_BEFORE)/scripts/panel; fi
	@echo "the panel's pixels, side by side:"
	@bench/pixels-side-by-side $(BENCH_COMPARE) now=.
	@echo "the report page of a suite of 1,000 scripts, in headless Chromium:"
	@bench/report-page
	@cmake --build --preset i686 -j $(JOBS) --target gau panel web_driver web_size_floor web_size_probe panel_without_web
	@echo "the web view, in headless Chromium:"
	@bench/web-view build/i686

# The release archive, dist/queltTovrThrottles-VERSION.zip, the same bytes
# from every clone of the same commit.
dist: deps
	@$(call configure,i686)
	@cmake --build --preset i686 -j $(JOBS) --target dist

clean:
	rm -rf build out dist

# The libFuzzer targets, natively with clang under the sanitizers, for
# FUZZ_SECONDS each (default 60); findings are kept in out/fuzz/.
fuzz:
	@scripts/install-deps fuzz
	@scripts/fuzz
