// A real second process for a test: started with pipes on its standard input and output, talked
// to line by line with bounded waits, and always killed and reaped by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The test helper program (build/bin/velto_test_helper).
    static std::string HelperPath();

    // Starts program with arguments (argv[0] is the program), the environment of this process,
    // standard error inherited. False if it could not be started or one is already running.
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {});
    bool StartHelper() { return Start(HelperPath()); }

    // Writes one line (a newline is added). False when the child's input is closed.
    bool WriteLine(const std::string& line);
    // Reads one line (without its newline), waiting at most timeoutMs. False on time-out or end.
    bool ReadLine(std::string* line, int timeoutMs = 5000);
    // Writes a command and returns its one-line answer; "" on time-out or end of output.
    std::string Command(const std::string& line, int timeoutMs = 5000);

    // Closes the child's standard input (the helper then exits).
    void CloseInput();
    // Sends SIGKILL.
    void Kill();
    // Reaps the child, waiting at most timeoutMs; true once it has ended. *status gets the
    // waitpid status.
    bool Wait(int timeoutMs = 5000, int* status = nullptr);

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

private:
    void CloseDescriptors();

    pid_t pid_ = -1;
    int input_ = -1;   // our end of the child's standard input
    int output_ = -1;  // our end of the child's standard output
    std::string buffered_;
};
