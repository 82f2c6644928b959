// SPDX-License-Identifier: ISC
#include "ratio_table.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <benchmark/benchmark.h>

namespace {

struct run_figures {
	double real_ns;  // per iteration
	benchmark::UserCounters counters;
};

// Keeps the fastest repetition of each benchmark: other processes on the
// machine only ever add time, so the fastest is the one they disturbed least.
class run_collector : public benchmark::BenchmarkReporter {
public:
	bool ReportContext(const Context &) override { return true; }

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs) {
			const std::string &name = run.run_name.function_name;
			if (run.error_occurred) {
				fprintf(stderr, "%s failed: %s\n", name.c_str(),
					run.error_message.c_str());
				failed_ = true;
				continue;
			}
			if (run.run_type != Run::RT_Iteration)
				continue;
			double real_ns = run.GetAdjustedRealTime() /
					 benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
			auto known = runs_.find(name);
			if (known == runs_.end() || real_ns < known->second.real_ns)
				runs_[name] = { real_ns, run.counters };
		}
	}

	const run_figures *find(const std::string &name) const
	{
		auto it = runs_.find(name);
		return it == runs_.end() ? nullptr : &it->second;
	}

	bool failed() const { return failed_; }

private:
	std::map<std::string, run_figures> runs_;
	bool failed_ = false;
};

// Time per iteration; not_measured when the run is missing.
double time_of(const run_collector &runs, const std::string &name)
{
	const run_figures *run = runs.find(name);
	return run ? run->real_ns : not_measured;
}

// What the time grows by from base to name per unit of growth of counter;
// not_measured when a run or its counter is missing or the counter did not
// grow. Noise may make it negative.
double marginal_cost_of(const run_collector &runs, const std::string &name, const std::string &base,
			const std::string &counter)
{
	const run_figures *run = runs.find(name);
	const run_figures *base_run = runs.find(base);
	if (!run || !base_run)
		return not_measured;
	auto units = run->counters.find(counter);
	auto base_units = base_run->counters.find(counter);
	if (units == run->counters.end() || base_units == base_run->counters.end() ||
	    units->second.value <= base_units->second.value)
		return not_measured;
	return (run->real_ns - base_run->real_ns) /
	       (units->second.value - base_units->second.value);
}

// Below this a call that does its floor's work and more was measured in a
// disturbed run.
constexpr double lowest_sound_ratio = 0.95;

// Lines whose benchmarks a filter left out are counted, not shown.
void print_table(const std::vector<table_line> &all_lines)
{
	std::vector<table_line> lines;
	for (const table_line &line : all_lines) {
		if (!std::isnan(line.ratio))
			lines.push_back(line);
	}
	size_t figure_width = strlen("figure");
	size_t floor_width = strlen("floor");
	for (const table_line &line : lines) {
		figure_width = std::max(figure_width, line.figure.size());
		floor_width = std::max(floor_width, line.floor_label.size());
	}
	printf("%-*s  %-*s  %7s  %s\n", (int) figure_width, "figure", (int) floor_width, "floor",
	       "ratio", "target");
	size_t goals = 0, misses = 0;
	for (const table_line &line : lines) {
		printf("%-*s  %-*s  %7.2f", (int) figure_width, line.figure.c_str(),
		       (int) floor_width, line.floor_label.c_str(), line.ratio);
		const bool invalid = line.floor_contained && line.ratio < lowest_sound_ratio;
		const bool missed = invalid || (line.target > 0 && line.ratio > line.target);
		goals += line.target > 0 || invalid;
		misses += missed;
		if (line.target > 0)
			printf("  <= %.2f", line.target);
		if (invalid)
			printf("  INVALID (under %.2f against a floor the call contains)",
			       lowest_sound_ratio);
		else if (missed)
			printf("  MISSED");
		printf("\n");
	}
	printf("%zu of %zu goals missed\n", misses, goals);
	if (lines.size() < all_lines.size())
		printf("(%zu figures not run)\n", all_lines.size() - lines.size());
}

}  // namespace

int run_ratio_table(int argc, char **argv, double min_seconds, const std::vector<ratio_row> &rows,
		    const std::vector<table_line> &fixed)
{
	// Interleaved repetitions spread a drift of the clock or of the
	// machine's load over a call and its floor alike.
	static char repetitions[] = "--benchmark_repetitions=9";
	static char interleaving[] = "--benchmark_enable_random_interleaving=true";
	std::string min_time = "--benchmark_min_time=" + std::to_string(min_seconds);
	std::vector<char *> args = { argv[0], repetitions, interleaving, min_time.data() };
	args.insert(args.end(), argv + 1, argv + argc);
	args.push_back(nullptr);
	int arg_count = (int) args.size() - 1;
	benchmark::Initialize(&arg_count, args.data());
	if (benchmark::ReportUnrecognizedArguments(arg_count, args.data()))
		return 2;

	run_collector runs;
	benchmark::RunSpecifiedBenchmarks(&runs);
	benchmark::Shutdown();

	std::vector<table_line> lines;
	for (const ratio_row &row : rows) {
		double cost, floor;
		if (row.counter.empty()) {
			cost = time_of(runs, row.measured);
			floor = time_of(runs, row.floor);
		} else {
			cost = marginal_cost_of(runs, row.measured, row.measured_base, row.counter);
			floor = marginal_cost_of(runs, row.floor, row.floor_base, row.counter);
		}
		lines.push_back({ row.figure, row.floor_label,
				  floor > 0 ? cost / floor : not_measured, row.target,
				  row.floor_contained });
	}
	lines.insert(lines.end(), fixed.begin(), fixed.end());
	print_table(lines);
	return runs.failed() ? 1 : 0;
}
