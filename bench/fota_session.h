// zov_fota.so loaded into the development host and called as the host daemon
// calls it, with the messages the benchmarks send.
#ifndef BENCH_FOTA_SESSION_H
#define BENCH_FOTA_SESSION_H

#include <stddef.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include "owners.h"
#include "plugin_host.h"

class fota_session {
public:
	// Loads the plug-in at path, its record named record: false with the
	// reason on standard error.
	bool open(const char *path, const char *record);

	// ubus_invoke on the plug-in's object, with a reply callback that does
	// nothing: the call's status.
	int call(const char *method, struct blob_attr *msg);

	// The documents behind the plug-in's exported pointers, read anew each
	// time since reset_info replaces them.
	json_object *info_document() const { return *info_; }
	json_object *modems_document() const { return *modems_; }

	// Points the plug-in at other documents, a benchmark's own for a while:
	// the exported pointers are the plug-in's only hold on them, so whoever
	// hands documents in owns those it takes out.
	void set_documents(json_object *info, json_object *modems)
	{
		*info_ = info;
		*modems_ = modems;
	}

	// Registers obj on the plug-in's bus, for a floor that goes through the
	// same dispatch as a call; false when the bus refused.
	bool add_object(struct ubus_object *obj);

	// call() for a method of obj.
	int call_object(const struct ubus_object *obj, const char *method, struct blob_attr *msg);

	// The policy of a method as the plug-in registered it, so that a floor
	// parses exactly what the handler parses.
	const struct ubus_method *method(const char *name);

	// Registers s and subscribes it to the plug-in's object; unsubscribe
	// takes it off the bus again. False when the bus refused.
	bool subscribe(struct ubus_subscriber *s);
	void unsubscribe(struct ubus_subscriber *s);

	// Back to the defaults, then modems modem entries through set_modems and
	// kivs kiv entries through set_kiv; false when a call failed.
	// stored_bytes gets the bytes of their keys and values, an INT32
	// counting 4.
	bool reset_with_entries(size_t modems, size_t kivs, size_t *stored_bytes = nullptr);

private:
	plugin_host::host host_;
	uint32_t object_id_ = 0;
	json_object **info_ = nullptr;
	json_object **modems_ = nullptr;
};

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

// A request message as a client builds it.
class request_message {
public:
	request_message() { blob_buf_init(buffer_.get(), 0); }
	struct blob_buf *buf() { return buffer_.get(); }
	struct blob_attr *head() const { return buffer_.head(); }

private:
	blob_buffer buffer_;
};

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
