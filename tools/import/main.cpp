// computerdb-import: converts the products of a genuine Access file into the
// program's own data file format.  Run it with --help for how to use it.

#include "CommandLine.h"
#include "Conversion.h"
#include "DbError.h"
#include "ProgressPrinter.h"
#include "SafeFiles.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Command-line errors exit with 2, conversion failures with 1, and success or --help with 0.
    importer::Request request;
    try {
        request = importer::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                             importer::programFolder());
    } catch (const std::exception& e) {
        std::cerr << "computerdb-import: " << e.what() << '\n';
        return 2;
    }
    if (request.help) {
        std::cout << importer::usageText();
        return 0;
    }
    try {
        // Progress goes to stderr, so stdout carries only the report below. The line is rewritten
        // in place only when stderr is a terminal.
        importer::ProgressPrinter progress(stderr, ::isatty(STDERR_FILENO) == 1);
        // std::ref makes the Progress function call this very printer, so the step and percent it
        // remembers between calls are kept for the whole conversion.
        const importer::Conversion done =
            importer::convertAccessFile(request.source, request.target, std::ref(progress));
        // The whole report is printed only after convertAccessFile has returned, so every line
        // describes a conversion that completed and passed its check.
        for (const std::string& removed : done.removedTemporaries)
            std::cout << "Removed " << removed
                      << ", a temporary file left by a conversion that was cut off\n";
        if (!done.backup.empty())
            std::cout << "Kept the Access original as " << done.backup << '\n';
        std::cout << "Converted " << done.source << " into " << done.target << ": "
                  << done.checksum.text() << ", checked against the Access file\n";
        for (const std::string& column : done.ignoredColumns)
            std::cout << "Not copied: the column \"" << column
                      << "\", which the program does not use\n";
        for (const std::string& price : done.inexactPrices)
            std::cout << "Warning: a price too long to keep exactly: " << price << '\n';
    } catch (const std::exception& e) {
        std::cerr << "computerdb-import: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
