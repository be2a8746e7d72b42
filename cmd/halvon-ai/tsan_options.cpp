// The ThreadSanitizer build's defaults of a program that the tests start
// (cmd/halvon-ai/CMakeLists.txt). The tests give it an environment of their
// own, without scripts/tsan's TSAN_OPTIONS, and often a terminal whose
// output they drop, or an end by a signal, which no report at the exit
// would outlive. So the first report ends the program at once, by an exit
// code that no test expects (66), and goes to a file of its own in
// HALVON_TSAN_REPORTS (program.PID), where scripts/tsan looks after the
// tests. TSAN_OPTIONS, where a test passes it on, still overrides each.

extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=" HALVON_TSAN_REPORTS "/program";
}
