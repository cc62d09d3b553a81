// What starting a program costs here once the dynamic loader has mapped and
// relocated the libraries kelo links: main does nothing. bench/run.sh shows
// it beside kelo's start, so a machine where loading those libraries alone
// exceeds the start goal is seen as such.
int main() { return 0; }
