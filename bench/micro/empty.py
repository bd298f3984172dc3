# Nothing: bench/run subtracts its time as the start-up.
