# ctest -T memcheck runs the tests under valgrind memcheck with these options: full leak
# checking, definite leaks and invalid accesses are errors, and an error fails the test.
# scripts/run-memcheck runs it and also fails on any defect that ctest reports.
find_program(MEMORYCHECK_COMMAND valgrind)
set(MEMORYCHECK_COMMAND_OPTIONS
    "--tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --error-exitcode=97 --num-callers=40"
    CACHE STRING "valgrind options for ctest -T memcheck")
include(CTest)
