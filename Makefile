# Tovrin: `make run` sets up, builds and starts the application;
# `make test` sets up, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup page native build run test bench test-native test-page test-e2e test-window clean

setup:
	@bash scripts/setup.sh

# The page is built again only when one of its sources, its packages' lock
# file or its build settings is newer than the last build (its index.html,
# which every build writes anew).
PAGE_SOURCES := $(shell find web/src web/public web/scripts viewer guides -type f 2>/dev/null) \
	web/index.html web/package.json web/package-lock.json web/tsconfig.json $(wildcard web/vite*.ts)

page: setup web/dist/index.html

# A page build that fails leaves no index.html to count as built.
.DELETE_ON_ERROR:
web/dist/index.html: $(PAGE_SOURCES) | setup
	@cd web && npm run --silent build

native: page
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD) -j $(JOBS)

build: native

run: build
	@bash scripts/run.sh $(BUILD)

test: build
	@bash scripts/test.sh $(BUILD)

# Benchmarks print their figures; they are not tests.
bench: build
	@ninja -C $(BUILD) -j $(JOBS) tests/bench/all
	@bash scripts/llama-server.sh --wait >/dev/null
	@$(BUILD)/tests/bench/stream-relay-bench
	@$(BUILD)/tests/bench/real-relay-bench
	@$(BUILD)/tests/bench/download-bench 512 5
	@$(BUILD)/tests/bench/pdf-reader-bench
	@$(BUILD)/tests/bench/retrieval-bench
	@$(BUILD)/tests/bench/host-bench
	@xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- $(BUILD)/tests/bench/first-paint-bench
	@$(BUILD)/tests/bench/conversations-bench
	@$(BUILD)/tests/bench/chat-turn-bench
	@$(BUILD)/tests/bench/routing-bench
	@$(BUILD)/tests/bench/staff-prompt-bench
	@$(BUILD)/tests/bench/guard-bench
	@$(BUILD)/tests/bench/mcp-call-bench
	@$(BUILD)/tests/bench/beta-bench
	@$(BUILD)/tests/bench/memory-status-bench
	@$(BUILD)/tests/bench/memory-tidy-bench
	@$(BUILD)/tests/bench/scan-read-bench
	@$(BUILD)/tests/bench/calendar-bench
	@$(BUILD)/tests/bench/update-bench
	@$(BUILD)/tests/bench/lan-scan-bench
	@$(BUILD)/tests/bench/house-export-bench
	@cd web && node e2e/stream-bench.mjs
	@cd web && node e2e/page-bench.mjs
	@cd web && node src/house/bench.mjs
	@cd web && node e2e/house-bench.mjs
	@cd web && node e2e/house-export-bench.mjs

clean:
	rm -rf $(BUILD) web/dist
