/*
 * Sorts the exception being handled by rethrowing it; with none active, the program terminates.
 */
#include "devicetest/MakersEntry.h"

ClExMakersException ClExMakersException::Current()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return ClExMakersException("an exception", e.what());
    } catch (...) {
        return ClExMakersException("an exception of unknown type", "");
    }
}
