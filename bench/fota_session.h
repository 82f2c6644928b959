// SPDX-License-Identifier: ISC
// What the benchmarks of zov_fota.so share: the messages they send, the
// documents they fill and how they time a call.
#ifndef BENCH_FOTA_SESSION_H
#define BENCH_FOTA_SESSION_H

#include <stddef.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "loaded_plugin.h"

// Loads the plug-in at path by its record named record: false with the
// reason on standard error.
bool load_plugin(loaded_plugin &plugin, const char *path, const char *record);

// Back to the defaults, then modems modem entries through set_modems and
// kivs kiv entries through set_kiv; false when a call failed.
// stored_bytes gets the bytes of their keys and values, an INT32
// counting 4.
bool reset_with_entries(loaded_plugin &plugin, size_t modems, size_t kivs,
			size_t *stored_bytes = nullptr);

// Marks the run failed unless the call succeeded.
inline void expect_ok(benchmark::State &state, int status)
{
	if (status != UBUS_STATUS_OK)
		state.SkipWithError(("status " + std::to_string(status)).c_str());
}

// Times a batch of work(0) to work(batch - 1) in each iteration, for a
// benchmark registered with UseManualTime, and counts the time per work:
// ready runs first, outside the time, and puts back what the last batch
// changed; when it fails the run is marked failed. A batch keeps the clock's
// own cost small next to work that takes little more than a clock reading.
template <typename Ready, typename Work>
void time_batches(benchmark::State &state, size_t batch, Ready ready, Work work)
{
	for (auto _ : state) {
		if (!ready()) {
			state.SkipWithError("the state for the next iteration could not be made");
			break;
		}
		const auto start = std::chrono::steady_clock::now();
		for (size_t i = 0; i < batch; i++)
			work(i);
		const auto end = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(end - start).count() /
				       (double) batch);
	}
}

// The same with work alone in each iteration.
template <typename Ready, typename Work>
void time_alone(benchmark::State &state, Ready ready, Work work)
{
	time_batches(state, 1, ready, [&work](size_t) { work(); });
}

// The keys of the n-th modem entry and of the n-th kiv entry that
// reset_with_entries stores.
std::string modem_id_of(size_t n);
std::string kiv_mac_of(size_t n);

// set_info with all seven arguments.
void build_set_info(request_message &msg);

// set_process with both arguments, as a download reports its progress.
void build_set_process(request_message &msg);

// The n-th modem entry under id, and the n-th kiv entry under mac; each
// returns the bytes of the keys and values it stores.
size_t build_set_modems(request_message &msg, const char *id, size_t n);
size_t build_set_kiv(request_message &msg, const char *mac, size_t n);

#endif
