// irast convert --to EXT --out-dir DIR INPUT...: many conversions on threads,
// the outputs in DIR, mirroring the folders that -r walked.
#pragma once

#include <string>
#include <vector>

#include "cli/batch/folder_walk.h"
#include "cli/batch/report.h"
#include "cli/pipeline/convert.h"

struct BatchPlan {
    std::vector<BatchInput> inputs;
    std::string outDir;
    std::string extension;   // without the dot
    OutputKind kind = OutputKind::Pbm;
    ConvertOptions options;
    bool keepExtension = false;  // --keep-ext: x.cit becomes x.cit.EXT
    int jobs = 1;
    std::string jobsWhy;  // where a default job count came from, said with -v; empty when -j gave it
    Verbosity verbosity = Verbosity::Normal;
    // Where standard error is no terminal (a job's log): a progress line
    // every this many seconds; 0 none.
    int progressInterval = 60;
};

// DIR/[SUBFOLDER/]<input name without its extension>.EXT, or with
// `keepExtension` DIR/[SUBFOLDER/]<input name>.EXT.
std::string BatchTarget(const BatchInput& input, const std::string& outDir, const std::string& extension,
                        bool keepExtension);

// With a shard of several (`selection.shardCount` > 1): fails each input of
// `own` (the shard's inputs, in order) whose output an input of another
// shard that comes before it in the whole order takes too, naming both, as
// a run of all shards at once would have refused it; the other shard's run
// refuses those that come after. Reads the list once more, streamed.
Status RefuseOtherShardsOutputs(const InputSources& sources, const BatchSelection& selection, const BatchPlan& plan,
                                std::vector<BatchInput>* own);

// How many conversions may run at once by default: the least of the
// processors this process may run on (its affinity), its cgroup's CPU quota
// (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us, rounded up, over the cgroup
// and its ancestors) and SLURM_CPUS_PER_TASK; `why` says which gave it.
int AllocatedProcessors(std::string* why);

// Makes `path` and its missing parents, as mkdir -p does; the failure names the folder.
Status MakeDirectories(const std::string& path);

// Runs the batch, adds a line per input to `report`, and prints the summary;
// returns the exit code (0, or 1 when any file failed).
int RunBatch(const IntergraphCodec& codec, const BatchPlan& plan, Report* report);

// The line -v prints for a finished input.
std::string VerboseLine(const std::string& input, const std::string& output, const ConvertResult& result);
