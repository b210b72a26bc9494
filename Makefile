# The two commands of the README. Both install what is missing on a Debian 12 machine
# (apt-get when root, else they print the command to run), configure and build into build/.
BUILD     ?= build
JOBS      ?= 2
PACKAGES  := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
             libncurses-dev libssl-dev clang-14 libclang-rt-14-dev nlohmann-json3-dev \
             python3 dpkg-dev \
             libxml2-dev shared-mime-info xkb-data iso-codes dbus polkitd

.PHONY: run test deps build bench fuzz fuzz-build sanitize deb clean

deps:
	@missing=""; for p in $(PACKAGES); do \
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

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/ctlk470

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	$(MAKE) --no-print-directory sanitize

# The Debian package ctlk470_<version>_<arch>.deb, in $(BUILD)/.
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/ctlk470_*.deb

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DCTLK470_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j$(JOBS)

# Benchmarks side by side with pugixml, tinyxml2, libxml2 and SQLite; JSON to build/bench.json.
BENCH_PACKAGES := libpugixml-dev libtinyxml2-dev libxml2-dev libsqlite3-dev
bench: deps
	@missing=""; for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else echo "missing packages; run:"; echo "  sudo apt-get install -y$$missing"; exit 1; fi; \
	fi
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DCTLK470_BENCH=ON -DCTLK470_TESTS=OFF
	cmake --build $(BUILD)-bench -j$(JOBS) --target ctlk470_bench
	mkdir -p $(BUILD)
	./$(BUILD)-bench/bench/ctlk470_bench --benchmark_repetitions=3 \
	  --benchmark_report_aggregates_only=true \
	  --benchmark_out=$(BUILD)/bench.json --benchmark_out_format=json

# Every fuzz target for FUZZ_SECONDS seconds each (libFuzzer, clang, ASan and UBSan).
FUZZ_SECONDS ?= 60
fuzz-build: deps
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCTLK470_FUZZ=ON \
	  -DCTLK470_TESTS=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD)-fuzz -j$(JOBS)

fuzz: fuzz-build
	bash fuzz/run_fuzzers.sh $(CURDIR)/$(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz
