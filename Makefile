# The two everyday commands are `make run` and `make test`; both install
# whatever Debian packages are missing first.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
FUZZBUILD ?= build-fuzz
WORKDIR   ?= rundata
FUZZ_SECONDS ?= 20
WERROR    ?= $(if $(CI),ON,OFF)

.PHONY: all deps build run test test-plain test-asan fuzz check-layers format format-check bench install clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DHD_WERROR=$(WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in the terminal with its files in $(WORKDIR)/.
run: build
	@mkdir -p $(WORKDIR)
	cd $(WORKDIR) && ../$(BUILD)/bin/hourdesk $(ARGS)

# The plain run goes last so that its summary closes the output.
test: deps check-layers format-check fuzz test-asan test-plain

# No #include runs up the layers (the folder order of HD_FOLDERS).
check-layers:
	@scripts/check-layers

test-plain: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

$(ASAN)/build.ninja: CMakeLists.txt
	cmake -S . -B $(ASAN) -G Ninja -DHD_SANITIZE=ON -DHD_BENCH=OFF -DHD_WERROR=$(WERROR)

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

$(FUZZBUILD)/build.ninja: CMakeLists.txt
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DHD_FUZZ=ON -DHD_TESTS=OFF -DHD_BENCH=OFF -DHD_WERROR=$(WERROR)

# Runs every fuzz target for FUZZ_SECONDS on its seed corpus (fuzz/<name>/),
# up to JOBS targets side by side.
fuzz: deps $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZBUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

# Formats the C++ sources with .clang-format; format-check only reports
# the files that would change.
format:
	@scripts/format

format-check:
	@scripts/format --check

# The benchmark programs, then the growth table over folders of
# SCALE_CARDS cards (scripts/bench-scale).
SCALE_CARDS ?= 10000 100000 1000000
bench: build
	@scripts/run-benchmarks $(BUILD)/bench
	@scripts/bench-scale $(BUILD) $(SCALE_CARDS)

# PREFIX (default: CMake's /usr/local) is where bin/, share/hourdesk/ and
# share/man/ go; the installed program is stripped of its debug information.
install: build
	cmake --install $(BUILD) --strip $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZBUILD)
