// computerdb-link: makes the data file a link to the products table on a
// PostgreSQL server.  Run it with --help for how to use it.

#include "DbError.h"
#include "LinkRequest.h"
#include "Linking.h"
#include "SafeFiles.h"
#include "ServerConnection.h"

#include <iostream>

// Parses the arguments, prints help, or links and reports. It exits with 2 for a bad command line,
// 1 when linking fails, and 0 otherwise.
int main(int argc, char** argv)
{
    linker::LinkRequest request;
    try {
        // argv[0] is skipped. A parse error, including a connection that holds a password, ends
        // here with status 2 before any server is contacted.
        request = linker::parseLinkCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                               importer::programFolder());
    } catch (const std::exception& e) {
        std::cerr << "computerdb-link: " << e.what() << '\n';
        return 2;
    }
    // Help goes to stdout with status 0, and nothing is linked.
    if (request.help) {
        std::cout << linker::linkUsageText();
        return 0;
    }
    try {
        const linker::LinkResult done = linker::linkDataFile(request);
        // Warnings go to stderr, so stdout holds only the report of what was done.
        if (!done.tlsWarning.empty())
            std::cerr << "computerdb-link: warning: " << done.tlsWarning << '\n';
        for (const std::string& removed : done.removedTemporaries)
            std::cout << "Removed " << removed
                      << ", a temporary file left by a run that was cut off\n";
        if (done.createdTable)
            std::cout << "Made the table " << linker::RemoteTable << " on the server \""
                      << done.server << "\"\n";
        // The checksum line is printed after an upload, even one of zero rows, as long as the
        // checksum text is not empty.
        if (done.uploaded > 0 || !done.checksum.empty())
            std::cout << "Copied " << done.checksum << " to the server \"" << done.server
                      << "\", checked row by row against the data file\n";
        if (!done.backup.empty())
            std::cout << "Kept the original data file as " << done.backup
                      << (done.onlySample ? ", which held only the sample products" : "") << '\n';
        std::cout << "Linked " << done.dataFile << " to the table " << linker::RemoteTable
                  << " on the server \"" << done.server << "\"\n";
    } catch (const std::exception& e) {
        // Any failure after parsing, from the file or from the server, ends with status 1.
        std::cerr << "computerdb-link: " << linker::oneLine(e.what()) << '\n';
        return 1;
    }
    return 0;
}
