// SPDX-License-Identifier: MIT
// A stand-in for the page viewer in the window's tests: it writes its process id, its
// arguments and the input it was given to the file named by $KORVANEL_STANDIN_LOG, then stays
// open until it is ended. A file named like the log with ".close" after it stands for the user
// closing the viewer (it ends with 0), one with ".exit" for the viewer ending by itself (with
// the status written in it); a kill is the viewer's failure. It never stays longer than two
// minutes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string input;
    char block[65536];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, block, sizeof block);
        if (n <= 0) {
            break;
        }
        input.append(block, static_cast<std::size_t>(n));
    }
    const char* logPath = std::getenv("KORVANEL_STANDIN_LOG");
    if (logPath != nullptr) {
        const std::string temporary = std::string(logPath) + ".part";
        if (FILE* log = std::fopen(temporary.c_str(), "wb")) {
            std::fprintf(log, "%ld\n", static_cast<long>(getpid()));
            for (int i = 1; i < argc; ++i) {
                std::fprintf(log, "%s\n", argv[i]);
            }
            std::fputs("--input--\n", log);
            std::fwrite(input.data(), 1, input.size(), log);
            std::fclose(log);
            // Whole or not at all: the test reads it once it is there.
            std::rename(temporary.c_str(), logPath);
        }
    }
    const std::string closeRequest = logPath != nullptr ? std::string(logPath) + ".close" : "";
    const std::string exitRequest = logPath != nullptr ? std::string(logPath) + ".exit" : "";
    for (int i = 0; i < 120 * 50; ++i) {
        struct stat seen {};
        if (!closeRequest.empty() && stat(closeRequest.c_str(), &seen) == 0) {
            break;
        }
        if (FILE* exitFile = exitRequest.empty() ? nullptr : std::fopen(exitRequest.c_str(), "r")) {
            int status = EXIT_FAILURE;
            const bool read = std::fscanf(exitFile, "%d", &status) == 1;
            std::fclose(exitFile);
            if (read) {
                return status;
            }
        }
        usleep(20000);
    }
    return EXIT_SUCCESS;
}
