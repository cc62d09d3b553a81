// Standard input, output and error as a start finds them. A program
// started with one of them closed would hand that number to the first file
// it opens: a data file as descriptor 1 then takes whatever is printed, and
// a lock or a listing as descriptor 0 is read as input.
#pragma once

namespace kelo {

// Which of descriptors 0, 1 and 2 were closed.
struct ClosedStandardDescriptors {
    bool input = false;
    bool output = false;
    bool error = false;
};

// Opens /dev/null on each of descriptors 0 to 2 that is closed, and answers
// which were. First thing at start, before any file is opened or any thread
// runs.
ClosedStandardDescriptors open_closed_standard_descriptors();

} // namespace kelo
