# The two commands of the README. Both install what is missing on a Debian 12 machine
# (apt-get when root, else they print the command to run), configure and build into build/.
BUILD     ?= build
JOBS      ?= 2
PACKAGES  := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
             libncurses-dev libssl-dev clang-14 libclang-rt-14-dev clang-format-14 \
             nlohmann-json3-dev \
             python3 dpkg-dev locales \
             libxml2-dev shared-mime-info xkb-data iso-codes dbus polkitd

.PHONY: run test check deps build bench bench-deps bench-store-scale fuzz fuzz-build sanitize tsan \
        deb deb-deps deb-source boot-test boot-deps clean kill-test

# Installs the Debian packages named in $(1) that are missing: apt-get when root; otherwise
# prints the command to run and stops.
install_missing = missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "missing packages; run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

deps:
	@$(call install_missing,$(PACKAGES))

# The compiler and linker flags Debian builds packages with (dpkg-buildflags, every hardening
# feature on): the tests run the very binaries that make deb packages from this tree.
export DEB_BUILD_MAINT_OPTIONS := hardening=+all
DEB_FLAGS = -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"

# Warnings are errors in the builds of this Makefile (WERROR=OFF to build with them anyway);
# the package build keeps them warnings (debian/rules).
WERROR ?= ON

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCTLK470_WERROR=$(WERROR) $(DEB_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The program's exit status is told in words, not as a failed build: a first run, which finds
# no settings yet, shows that message and so ends with 1 even though the panel saved.
run: build
	@./$(BUILD)/ctlk470; status=$$?; \
	case $$status in \
	  0) ;; \
	  1) echo "make run: ctlk470 ended with status 1: it showed a failure message (above)";; \
	  64) echo "make run: ctlk470 ended with status 64: a bad command line";; \
	  69) echo "make run: ctlk470 ended with status 69: no conditioner library was found";; \
	  *) echo "make run: ctlk470 ended with status $$status"; exit $$status;; \
	esac

# The inner loop: one build, no sanitizers, the whole suite (make test is what CI runs).
check: build
	cd $(BUILD) && { ctest --output-on-failure -j$(JOBS); s=$$?; \
	  bash $(CURDIR)/tests/support/skipped_tests.sh; exit $$s; }

test: build
	@$(MAKE) --no-print-directory deb-deps || echo "(without them the package test is skipped)"
	cd $(BUILD) && { ctest --output-on-failure -j$(JOBS); s=$$?; \
	  bash $(CURDIR)/tests/support/skipped_tests.sh; exit $$s; }
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory tsan

# The binary store's real-kill test at length (make test runs 300 rounds).
KILL_ROUNDS ?= 5000
kill-test: build
	CTLK470_KILL_ROUNDS=$(KILL_ROUNDS) ./$(BUILD)/tests/reliability_test --gtest_filter='KillLoopTest.*'

# What building the Debian package needs, installed as deps installs; test installs it too
# where it can, for the package test.
DEB_PACKAGES := build-essential debhelper lintian bash-completion
deb-deps: deps
	@$(call install_missing,$(DEB_PACKAGES))

# The Debian packages $(BUILD)/ctlk470_<version>_<arch>.deb and ctlk470-sim_<version>_<arch>.deb
# (with their -dbgsym), made by dpkg-buildpackage from debian/ with the program make build
# built and make test tests; the package build runs in $(BUILD)/deb/, so nothing lands in the
# source tree or beside it. The .changes and .buildinfo go beside the .debs (for dcmd and
# debsign), and lintian checks everything the .changes names.
deb: build deb-deps
	rm -rf $(BUILD)/deb $(BUILD)/ctlk470_*.deb $(BUILD)/ctlk470-*.deb $(BUILD)/ctlk470_*.changes \
	  $(BUILD)/ctlk470_*.buildinfo
	mkdir -p $(BUILD)/deb/ctlk470 && cp -r debian $(BUILD)/deb/ctlk470/
	cd $(BUILD)/deb/ctlk470 && CTLK470_BUILT=$(abspath $(BUILD)) dpkg-buildpackage -us -uc -b
	mv $(BUILD)/deb/*.deb $(BUILD)/deb/*.changes $(BUILD)/deb/*.buildinfo $(BUILD)/
	lintian -E --pedantic -I $(BUILD)/ctlk470_*.changes
	@ls $(BUILD)/ctlk470_*.deb $(BUILD)/ctlk470-sim_*.deb $(BUILD)/ctlk470_*.changes

# The source package $(BUILD)/ctlk470_<version>.dsc made from the tracked files alone (no
# build folders, nothing untracked), checked by lintian as the binary ones are.
deb-source: deb-deps
	rm -rf $(BUILD)/deb-source && mkdir -p $(BUILD)/deb-source/ctlk470
	git ls-files -z | tar --null -T - -cf - | tar -xf - -C $(BUILD)/deb-source/ctlk470
	cd $(BUILD)/deb-source && dpkg-source -b ctlk470
	lintian -E --pedantic -I $(BUILD)/deb-source/ctlk470_*.dsc
	@ls $(BUILD)/deb-source/ctlk470_*.dsc

# make deb's packages installed with apt-get on a clean Debian 12 root (debootstrap, cached in
# $(BUILD)/boot-base.tar), booted with systemd-nspawn: the scenarios of the restore unit at
# boot, removal, reinstall and purge, and the autopkgtest, inside that root. Needs root, the
# Debian mirror and a machine that can boot a container (some minutes).
BOOT_PACKAGES := debootstrap systemd-container
boot-deps: deps
	@$(call install_missing,$(BOOT_PACKAGES))

boot-test: deb boot-deps
	cmake --build $(BUILD) --target condlib_hang
	bash tests/package/boot_test.sh $(CURDIR) $(abspath $(BUILD))

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DCTLK470_SANITIZE=ON \
	  -DCTLK470_WERROR=$(WERROR) \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS); s=$$?; \
	  bash $(CURDIR)/tests/support/skipped_tests.sh; exit $$s; }

# The whole suite again under ThreadSanitizer: the tests and the programs they run (no
# benchmarks, no fuzzers), optimised so that the slower instrumented runs stay short.
tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCTLK470_TSAN=ON \
	  -DCTLK470_WERROR=$(WERROR) \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-tsan -j$(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j$(JOBS)

# Benchmarks side by side with pugixml, rapidxml, tinyxml2, libxml2 and SQLite; JSON to
# build/bench.json. The real XML files come out of their Debian packages (apt-get download, no
# root needed), cached in build/bench-files/; one that cannot be fetched is left out with a
# message. Repetitions run in random interleaving, so that every library meets the same
# disturbances of a shared machine; the whole run takes some 10 minutes.
BENCH_PACKAGES := libpugixml-dev librapidxml-dev libtinyxml2-dev libxml2-dev libsqlite3-dev \
                  liblmdb-dev
BENCH_FILES    ?= $(BUILD)/bench-files
bench-deps: deps
	@$(call install_missing,$(BENCH_PACKAGES))

bench: bench-deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DCTLK470_BENCH=ON -DCTLK470_TESTS=OFF
	cmake --build $(BUILD)-bench -j$(JOBS) --target ctlk470_bench
	mkdir -p $(BUILD)
	sh bench/fetch_real_files.sh $(BENCH_FILES)
	CTLK470_BENCH_DIR=$(CURDIR)/$(BUILD)-bench CTLK470_BENCH_FILES=$(BENCH_FILES)/files \
	  ./$(BUILD)-bench/bench/ctlk470_bench \
	  --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
	  --benchmark_report_aggregates_only=true \
	  --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

# The binary store, SQLite and LMDB at 10k, 100k and 1M resources, real sizes, twenty churn rounds
# (minutes; CTLK470_REAL_ROUNDS=5 for a quicker look). JSON to build/bench-store-scale.json.
bench-store-scale: bench-deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DCTLK470_BENCH=ON -DCTLK470_TESTS=OFF
	cmake --build $(BUILD)-bench -j$(JOBS) --target ctlk470_store_scale
	mkdir -p $(BUILD)
	CTLK470_BENCH_DIR=$(CURDIR)/$(BUILD)-bench ./$(BUILD)-bench/bench/ctlk470_store_scale \
	  --benchmark_out=$(BUILD)/bench-store-scale.json --benchmark_out_format=json

# Every fuzz target for FUZZ_SECONDS seconds each (libFuzzer, clang, ASan and UBSan).
FUZZ_SECONDS ?= 60
fuzz-build: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCTLK470_FUZZ=ON \
	  -DCTLK470_TESTS=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-fuzz -j$(JOBS)

fuzz: fuzz-build
	bash fuzz/run_fuzzers.sh $(CURDIR)/$(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-bench $(BUILD)-fuzz
