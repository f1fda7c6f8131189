// The test controls of the d3d stand-in: chosen failures, the adapter list, capabilities and
// call counts, all per process.
#include "d3d/d3d_testing.h"

#include <map>
#include <mutex>
#include <string>

#include "d3d/d3d_com.h"
#include "platform/testing/d3d.h"

namespace {

// The default vertex-processing capabilities of a hardware-like device: any non-zero value.
constexpr DWORD kDefaultVertexProcessingCaps = 0x17B;

// timesLeft counts down with each failed call and the entry is erased on reaching 0, so a stored
// fault is always still active.
struct Fault {
    HRESULT result;
    int timesLeft;  // < 0: until reset
};

// One mutex guards every field. Counts are kept apart from faults, so a call is counted whether or
// not it fails.
struct TestingState {
    std::mutex mutex;
    std::map<std::string, Fault> faults;
    std::map<std::string, unsigned> counts;
    d3d::AdapterSetup adapters = {1, 0, -1};
    DWORD vertexProcessingCaps = kDefaultVertexProcessingCaps;
    bool queriesRefused = false;
    DWORD lastBehaviorFlags = 0;
};

TestingState& State() {
    static TestingState state;
    return state;
}

}  // namespace

namespace d3d {

// Kept outside TestingState: it is atomic and needs no mutex, and a reset leaves it alone because
// live objects outlast the reset.
std::atomic<long>& LiveComObjects() {
    static std::atomic<long> live{0};
    return live;
}

// With a fault set for 2 times, the first two calls return its result, the second erases the
// entry, and the third gets S_OK.
HRESULT TakeCallFault(const char* call) {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    ++state.counts[call];
    auto found = state.faults.find(call);
    if (found == state.faults.end()) return S_OK;
    // Copied out before the erase below invalidates the iterator.
    const HRESULT result = found->second.result;
    if (found->second.timesLeft > 0 && --found->second.timesLeft == 0) state.faults.erase(found);
    return result;
}

AdapterSetup CurrentAdapters() {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.adapters;
}

// Works on a copy, taken under the lock. With the default {1, 0, -1}, index 0 passes and index 1
// fails; -1 matches no valid index, so no adapter is unable.
bool AdapterCanMakeDevice(int index) {
    const AdapterSetup adapters = CurrentAdapters();
    return index >= 0 && index < adapters.count && index != adapters.unableAdapter;
}

DWORD CurrentVertexProcessingCaps() {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.vertexProcessingCaps;
}

bool QueriesRefused() {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.queriesRefused;
}

void RecordBehaviorFlags(DWORD flags) {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.lastBehaviorFlags = flags;
}

}  // namespace d3d

// A new fault replaces an earlier one for the same call, while times 0 leaves the earlier one in
// place.
void TestD3DFailCall(const char* call, HRESULT result, int times) {
    if (call == nullptr || times == 0) return;
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.faults[call] = Fault{result, times};
}

void TestD3DSetAdapters(int count, int outputsPerAdapter, int unableAdapter) {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.adapters = {count < 0 ? 0 : count, outputsPerAdapter < 0 ? 0 : outputsPerAdapter, unableAdapter};
}

void TestD3DSetVertexProcessingCaps(DWORD caps) {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.vertexProcessingCaps = caps;
}

void TestD3DRefuseQueries(bool refuse) {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.queriesRefused = refuse;
}

DWORD TestD3DLastBehaviorFlags() {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.lastBehaviorFlags;
}

unsigned TestD3DCallCount(const char* call) {
    if (call == nullptr) return 0;
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    // Looked up with find, because operator[] would add an entry for a call never made.
    auto found = state.counts.find(call);
    return found == state.counts.end() ? 0 : found->second;
}

long TestD3DLiveObjects() { return d3d::LiveComObjects().load(); }

// These values repeat the initializers of TestingState, so a changed default must change in both
// places.
void TestD3DReset() {
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.faults.clear();
    state.counts.clear();
    state.adapters = {1, 0, -1};
    state.vertexProcessingCaps = kDefaultVertexProcessingCaps;
    state.queriesRefused = false;
    state.lastBehaviorFlags = 0;
}
