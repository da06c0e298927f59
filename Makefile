# The two commands of the README, and the targets around them.
#
# A build folder is configured once, when it has no CMakeCache.txt yet;
# after that cmake runs again by itself whenever a CMakeLists.txt changes,
# and CMAKE_FLAGS take effect again only through `make configure` (or in a
# new folder). The package check runs once per build folder, and again when
# tools/install-deps.sh changes; `make deps` runs it at any time.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package
WINDOWS_BUILD ?= build-windows

.PHONY: deps configure build test run clean bench test-sanitize test-tsan fuzz package \
  test-package windows test-windows format check-format

deps:
	@tools/install-deps.sh

# Marks a build folder whose packages are checked.
%/.deps-checked: tools/install-deps.sh
	@tools/install-deps.sh
	@mkdir -p $(@D) && touch $@

# The benchmark programs are built here too (not run), so that they keep
# building with the code they measure.
CONFIGURE = cmake -S . -B $(BUILD) -DVORBEL_BENCH=ON $(CMAKE_FLAGS)

$(BUILD)/CMakeCache.txt: | $(BUILD)/.deps-checked
	$(CONFIGURE)

configure: $(BUILD)/.deps-checked
	$(CONFIGURE)

build: $(BUILD)/.deps-checked $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/bin/vorbelconv ]; then $(BUILD)/bin/vorbelconv; \
	else echo "The window is not built yet; run $(BUILD)/bin/vorbelconv-cli FILE... instead."; fi

# The benchmarks of docs/performance.md, in a Release build of their own.
bench: $(BENCH_BUILD)/.deps-checked
	@tools/install-deps.sh time strace
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVORBEL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target vorbelconv-cli vorbelconv-thumbnailer genmap \
	  core_bench batch_floor io_floor
	@if grep -q '^VORBEL_BUILD_GUI:BOOL=ON' $(BENCH_BUILD)/CMakeCache.txt; then \
	  cmake --build $(BENCH_BUILD) -j $(JOBS) --target gui_bench; fi
	bench/run.sh $(BENCH_BUILD)
	$(BENCH_BUILD)/bin/core_bench

# The Debian package vorbelconv_VERSION_ARCH.deb in this folder, built with
# all of Debian's hardening flags (immediate binding too), and its checks:
# lintian and the desktop's own validators, then (as root) an install, a
# conversion, the window, the file type, the thumbnailer and a purge. See
# packaging/test-package.sh. The same sources give the same package: its
# files' times are the release's (packaging/cpack-options.cmake.in). The
# size checks of the C library's functions are those of level 3, which
# also checks sizes known only when the program runs: at level 2 the
# compiler leaves every call of the window and the thumbnailer unchecked.
PACKAGE_TOOLS = dpkg-dev file scdoc
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
PACKAGE_CHECK_TOOLS = lintian desktop-file-utils appstream libxml2-utils xdg-utils \
  shared-mime-info libfile-mimeinfo-perl bash-completion

package: $(PACKAGE_BUILD)/.deps-checked
	@tools/install-deps.sh $(PACKAGE_TOOLS)
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CXXFLAGS) $$($(BUILDFLAGS) CPPFLAGS | \
	    sed 's/-D_FORTIFY_SOURCE=2/-D_FORTIFY_SOURCE=3/')" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -rf $(PACKAGE_BUILD)/deb
	cd $(PACKAGE_BUILD) && cpack -G DEB -B $(abspath $(PACKAGE_BUILD))/deb
	@set -e; cd $(PACKAGE_BUILD)/deb; deb=$$(ls *.deb); mv $$deb $(CURDIR)/; \
	  echo $$deb > $(abspath $(PACKAGE_BUILD))/package-file; echo "Made $$deb"

test-package: package
	@tools/install-deps.sh $(PACKAGE_CHECK_TOOLS)
	packaging/test-package.sh $$(cat $(PACKAGE_BUILD)/package-file) $(PACKAGE_BUILD)

# The whole suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Leaks that Qt's own libraries keep until exit
# are suppressed by name in tests/lsan.supp; nothing of ours is.
SANITIZE_ENV = \
  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: $(SANITIZE_BUILD)/.deps-checked
	cmake -S . -B $(SANITIZE_BUILD) -DVORBEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

# The whole suite again, built by clang++ with ThreadSanitizer. Qt's own
# libraries are not instrumented; what of theirs it would take for races is
# ignored by library name in tests/tsan.supp, and nothing of ours is. This
# build and the one above make every warning an error, so that both
# compilers keep the tree free of warnings. The tests run with address
# randomisation off, which this ThreadSanitizer needs on kernels that
# randomise more bits of the address space than it knows. Threads that
# have ended unjoined are not reported: a std::thread joins or ends the
# program, and a child that a test forks while its parent's helper thread
# ends would be reported for that thread.
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp:report_thread_leaks=0:second_deadlock_stack=1:external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer

test-tsan: $(TSAN_BUILD)/.deps-checked
	@tools/install-deps.sh llvm-14
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVORBEL_TSAN=ON -DVORBEL_WERROR=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && $(TSAN_ENV) setarch -R ctest --output-on-failure -j $(JOBS)

# The repository's .clang-format over every C++ source: `make format`
# rewrites the files, `make check-format` only reports where they differ.
FORMAT_SOURCES = find src tests bench tools fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0

format:
	@tools/install-deps.sh clang-format
	$(FORMAT_SOURCES) clang-format -i

check-format:
	@tools/install-deps.sh clang-format
	$(FORMAT_SOURCES) clang-format --dry-run --Werror

# Each libFuzzer target for FUZZ_SECONDS seconds, from the seeds in
# fuzz/corpus (and every input in fuzz/regressions); what a run finds goes
# to $(FUZZ_BUILD)/corpus, a crash to $(FUZZ_BUILD)/artifacts. See
# docs/reliability.md.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = oldmap newfile convert picture
FUZZ_FLAGS ?= -timeout=1 -rss_limit_mb=2048 -dict=fuzz/kvx.dict -print_final_stats=1

fuzz: $(FUZZ_BUILD)/.deps-checked
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVORBEL_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DVORBEL_BUILD_GUI=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@set -e; mkdir -p $(FUZZ_BUILD)/artifacts; for t in $(FUZZ_TARGETS); do \
	  seeds="fuzz/corpus/$$t"; \
	  case $$t in convert|picture) seeds="$$seeds fuzz/corpus/oldmap";; esac; \
	  [ -d "fuzz/regressions/$$t" ] && seeds="$$seeds fuzz/regressions/$$t"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- $(FUZZ_BUILD)/corpus/$$t $$seeds; \
	done

# Windows: the command line and the window cross-built with mingw-w64
# ($(WINDOWS_BUILD)/, static programs that need no DLL) and their tests run
# under Wine. `make windows` makes the zip and the installer (MSI) for
# Windows users; `make test-windows` runs the core's, the command line's
# and the window's tests (the window's on a virtual screen), and the
# installer's, and compares the Windows program's
# conversions with those of the Linux build in $(BUILD). See README.md.
# Under Wine a test that fails is run once more (and its first output is
# kept in the log): Wine itself now and then loses a program that it starts
# while many run at once. A fault of the program fails both runs.
WINDOWS_CMAKE_FLAGS ?=
WINDOWS_DEPS = g++-mingw-w64-x86-64-posix wixl msitools
WINE_DEPS = wine64 wine libxml2-utils
# The window's tests show it on a virtual screen with a window manager.
WINDOW_TEST_DEPS = xvfb openbox xdotool
WINDOWS_CONFIGURE = cmake -S . -B $(WINDOWS_BUILD) \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVORBEL_BUILD_GUI=OFF

windows: $(WINDOWS_BUILD)/.deps-checked
	@tools/install-deps.sh $(WINDOWS_DEPS)
	$(WINDOWS_CONFIGURE) $(WINDOWS_CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows-packages

test-windows: $(BUILD)/.deps-checked $(BUILD)/CMakeCache.txt $(WINDOWS_BUILD)/.deps-checked
	@tools/install-deps.sh $(WINDOWS_DEPS) $(WINE_DEPS) $(WINDOW_TEST_DEPS)
	cmake --build $(BUILD) -j $(JOBS) --target vorbelconv-cli genmap
	$(WINDOWS_CONFIGURE) -DVORBEL_LINUX_BIN_DIR=$(CURDIR)/$(BUILD)/bin $(WINDOWS_CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# Every build folder that the targets above make.
clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(PACKAGE_BUILD) \
	  $(WINDOWS_BUILD) vorbelconv_*.deb
