// Pieces shared by the panel tests: real VeltoPanel processes, the FIFO that tells a scripted
// panel when to answer, registry values, and child processes that are always ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/velto.h"
#include "support/child_process.h"
#include "support/isolated_environment.h"

std::string BuiltPanelPath();
std::string SelfExecutablePath();

// Polls condition every millisecond until it holds or timeoutMs has passed.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

bool PanelMutexExists();

void SetPanelValue(const char* valueName, DWORD type, const void* data, DWORD size);
void SetPanelString(const char* valueName, const std::string& value);
void DeletePanelValue(const char* valueName);
// The string value, or "<none>" when it cannot be read.
std::string PanelString(const char* valueName);

void WriteTextFile(const std::string& path, const std::string& content, bool executable = false);
bool FileExists(const std::string& path);

// A FIFO that a scripted panel (--wait-for-line) waits on; held open so that a line written
// before the panel reads it is kept.
class PanelFifo {
public:
    enum class Make { Create, OpenExisting };
    explicit PanelFifo(const std::string& path, Make make = Make::Create);
    ~PanelFifo();
    PanelFifo(const PanelFifo&) = delete;
    PanelFifo& operator=(const PanelFifo&) = delete;
    const std::string& path() const { return path_; }
    void WriteLine(const std::string& line);

private:
    std::string path_;
    int fd_ = -1;
};

// One launch of the panel through the controller, with its answer taken as a receiver does.
struct PanelRound {
    bool selected = false;  // SelectSenderPanel's result
    bool seen = false;      // a check saw the panel running
    bool closed = false;    // the panel's mutex went away after the line was written
    int answers = 0;        // true results of CheckPanelAnswer after the panel closed
};

// Launches with message, waits until a check has seen the panel, writes the line that lets it
// answer, waits for it to close, runs beforeCheck, then checks three times.
PanelRound RunPanelRound(Velto& velto, const std::string& message, PanelFifo& go,
                         const std::function<void()>& beforeCheck = {});

// What a child writes until it closes its output or timeoutMs passes, whole lines only.
std::string ReadAllOutput(ChildProcess& child, int timeoutMs);
// Its exit code (128 + signal when killed), or -1 when it did not end within timeoutMs.
int ExitCodeOf(ChildProcess& child, int timeoutMs);

// Ends the VeltoPanel processes that this process started and that are still running.
void EndChildPanels();

// Every panel test: its own objects folder and hive, and no panel left behind.
class PanelTest : public IsolatedTest {
protected:
    ~PanelTest() override { EndChildPanels(); }
    std::string Path(const std::string& name) const { return environment.root() + "/" + name; }
};

// A panel test whose scripted panels wait for a line on go before they act.
class ScriptedPanelTest : public PanelTest {
protected:
    std::string Scripted(const std::string& action) const {
        return action + " --wait-for-line " + go.path() + " --timeout-ms 10000";
    }

    PanelFifo go{Path("go")};
};
