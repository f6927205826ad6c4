// Mapping the program's code in before the timed run. The first call of each
// code path otherwise stops on a page fault to map the page it runs from; in a
// virtual machine such a fault costs microseconds, and the run's first requests
// would pay for them inside the measured time.
#pragma once

namespace platform {

// Maps in every page of code and read-only data of the program and of the
// libraries it has loaded. Best effort: where the system refuses, nothing changes.
void map_code_pages_in();

}  // namespace platform
