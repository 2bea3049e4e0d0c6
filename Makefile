# The two commands of the README: `make run` and `make test`.
#   make deps   installs what is missing to build and run (apt-get, through sudo when not root);
#               make deps-test also what the tests drive
#   make build  builds the program at build/glimmerframe
#   make run    deps + build + start the program
#   make test   deps + build with AddressSanitizer/UBSan + format and include checks + every test
#   make format applies the house style (.clang-format) to every C++ file
#   make fuzz   each fuzz target for FUZZ_SECONDS (600), built with clang in build-fuzz
#   make test-tsan  the tests that run threads, built with ThreadSanitizer (in build-tsan)
#   make install    installs the program under PREFIX (/usr/local; DESTDIR honoured)
#   make uninstall  removes what make install installed
#   make package    builds the Debian package build/glimmerframe_*.deb
#   make bench  bench-deps (deps-test and the program the benchmarks compare with) + build-bench

SHELL := /bin/bash
JOBS  ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
TSAN_BUILD_DIR ?= build-tsan
PREFIX ?= /usr/local
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

# Build tools and libraries.
PACKAGES_BUILD := cmake g++ make ninja-build ccache pkg-config zlib1g-dev libdeflate-dev \
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev \
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins qt6-multimedia-dev libgl-dev \
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-composite0-dev libxcb-xfixes0-dev \
  libxcb-damage0-dev libxcb-keysyms1-dev libxcb-render0-dev libxcb-xtest0-dev libxcb-image0-dev libxcb-shape0-dev \
  libxcb-util-dev libavcodec-dev libavformat-dev libswscale-dev libavutil-dev libyuv-dev libimagequant-dev libgif-dev \
  libtesseract-dev tesseract-ocr-eng libpipewire-0.3-dev \
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base
# What the program calls at run time (gsettings for the desktop's screenshot keys), and Qt's
# Wayland platform (a Wayland session runs the program on Wayland through the desktop portal).
PACKAGES_RUN := libglib2.0-bin dbus qt6-wayland
# The style check is pinned to one clang-format release (each lays code out a little differently).
CLANG_FORMAT_PACKAGE := clang-format-14
# What the headless tests and the benchmarks drive, and what checks the sources. The Wayland
# tests run in a headless GNOME session and a headless sway session
# (tests/support/wayland-rig/with-gnome.sh, with-sway.sh; sway's portal takes its screenshots with
# grim and needs the GTK portal's permission dialogs; wtype is sway's keyboard), the portal's
# global shortcut in a headless KDE one (with-kde.sh: KWin with its kglobalaccel, KDE's portal
# backend and Qt 5's Wayland platform, which that backend runs on).
PACKAGES_TEST := xvfb xauth x11-xserver-utils xdotool xclip dbus-x11 dunst hyperfine scrot ffmpeg \
  trayer xcompmgr gnome-shell-common desktop-file-utils appstream lintian dpkg-dev $(CLANG_FORMAT_PACKAGE) \
  clang-14 libclang-rt-14-dev \
  gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome gnome-settings-daemon dconf-service pipewire \
  pipewire-bin wireplumber python3-dbus sway xdg-desktop-portal-wlr xdg-desktop-portal-gtk wtype grim \
  kwin-wayland xdg-desktop-portal-kde qtwayland5
# What the benchmarks compare the program with (overlay_bench pixels measures it beside ours;
# wayland_record_bench, GStreamer's x264enc; ocr_bench runs the tesseract command on its screenshots).
PACKAGES_BENCH := flameshot gstreamer1.0-plugins-ugly tesseract-ocr

.PHONY: all deps deps-test bench-deps build run test test-build check format test-tsan bench fuzz clean install \
  uninstall package package-check

all: build

# Installs the packages of $(1) that are missing, and nothing when all are there.
define install_missing
	@missing=$$(dpkg-query -W -f='$${Status} $${Package}\n' $(1) 2>/dev/null \
	    | awk '$$3 == "installed" { print $$4 }' | sort > /tmp/glimmerframe-installed.$$$$; \
	  for p in $(1); do echo $$p; done | sort | comm -23 - /tmp/glimmerframe-installed.$$$$; \
	  rm -f /tmp/glimmerframe-installed.$$$$); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  if [ "$$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi; \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES_BUILD) $(PACKAGES_RUN))

# The tests' and benchmarks' tools as well.
deps-test:
	$(call install_missing,$(PACKAGES_BUILD) $(PACKAGES_RUN) $(PACKAGES_TEST))

# The benchmarks' tools and the program they compare with.
bench-deps:
	$(call install_missing,$(PACKAGES_BUILD) $(PACKAGES_RUN) $(PACKAGES_TEST) $(PACKAGES_BENCH))

build: deps
	cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMMERFRAME_TESTS=OFF \
	  -DGLIMMERFRAME_BENCH=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD_DIR) -j $(JOBS)

install: build
	cmake --install $(BUILD_DIR)

# Every file the last install wrote, then the folders of ours it leaves empty.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "nothing was installed from $(BUILD_DIR)"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do rm -fv "$$file"; done < $(BUILD_DIR)/install_manifest.txt
	@for dir in "$(DESTDIR)$(PREFIX)/share/glimmerframe" "$(DESTDIR)$(PREFIX)/share/doc/glimmerframe"; do \
	  if [ -d "$$dir" ]; then rmdir -v "$$dir"; fi; done

package: build
	cd $(BUILD_DIR) && cpack -G DEB

# What a desktop and Debian check of an installed tree and of the package.
package-check: package
	scripts/check-package $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/glimmerframe

test-build: deps-test
	cmake -S . -B $(TEST_BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug \
	  -DGLIMMERFRAME_WERROR=ON -DGLIMMERFRAME_SANITIZE=ON -DGLIMMERFRAME_TESTS=ON -DGLIMMERFRAME_BENCH=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

# The sources' style and layering (`make test` checks them after the build).
check:
	scripts/check-format
	scripts/check-includes

# Tests without display or bus run once; an X11 or bus test (they race real
# servers on a loaded 2-core machine) may run twice, and the ones that needed
# it are named at the end as "flaky: <name>" (scripts/run-tests).
test: test-build
	scripts/check-format
	scripts/check-includes
	scripts/run-tests $(TEST_BUILD_DIR) -j $(JOBS) --timeout 600
	$(MAKE) package-check

format:
	$(call install_missing,$(CLANG_FORMAT_PACKAGE))
	scripts/check-format --fix

# The core and unit tests and the x11 and wayland tests labelled tsan (the
# capture and recording tests, whose code runs threads), built with
# ThreadSanitizer into build-tsan; TSAN_TARGETS are their programs. Reports from
# inside Qt, GLib, D-Bus and the X and Wayland libraries (built without it) are
# suppressed in tests/support/tsan-suppressions.txt, none of ours.
# die_after_fork=0: QProcess starts the helpers (xdotool, the program) with
# clone(CLONE_VM | CLONE_VFORK), which the sanitizer takes for a fork of a
# process that has threads. GLIMMERFRAME_TSAN_FORKED_CHILDREN (on here; override
# TSAN_CMAKE_FLAGS to leave it off) starts them as fork() does, without which the
# sanitizer stops checking the thread that started one
# (tests/support/TsanProcessStart.cpp says why).
# Not part of `make test`: a build of its own takes long on 2 cores.
TSAN_CMAKE_FLAGS ?= -DGLIMMERFRAME_TSAN_FORKED_CHILDREN=ON
TSAN_TARGETS := core_tests settings_tests thread_hand_over_tests capture_unit_tests overlay_unit_tests editor_unit_tests \
  system_shortcuts_tests capture_x11_tests capture_flow_tests capture_session_tests capture_delivery_tests \
  recorder_tests recorder_x11_tests frame_source_tests frame_pixels_tests recording_flow_tests \
  glimmerframe test_notification_server image_loader_tests editor_window_tests editor_text_tests gif_exporter_tests \
  text_recognition_tests recording_stream_unit_tests recording_wayland_tests recording_animation \
  wayland_capture_tests wayland_test_windows
test-tsan: deps-test
	cmake -S . -B $(TSAN_BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug \
	  -DGLIMMERFRAME_WERROR=ON -DGLIMMERFRAME_TSAN=ON -DGLIMMERFRAME_SANITIZE=OFF -DGLIMMERFRAME_TESTS=ON -DGLIMMERFRAME_BENCH=OFF \
	  $(TSAN_CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/support/tsan-suppressions.txt second_deadlock_stack=1 die_after_fork=0 $(TSAN_OPTIONS)" \
	  scripts/run-tests $(TSAN_BUILD_DIR) -j $(JOBS) --timeout 900 -L '^(core|unit|tsan)$$'

bench: bench-deps
	cmake -S . -B build-bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DGLIMMERFRAME_TESTS=OFF -DGLIMMERFRAME_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# The fuzz targets (tests/fuzz) for longer than the bounded run of `make test`;
# crashes land in build-fuzz/crashes/, each to become a regression test.
FUZZ_SECONDS ?= 600
fuzz: deps-test
	tests/fuzz/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR) build-bench build-fuzz
