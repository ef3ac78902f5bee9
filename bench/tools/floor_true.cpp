// The start-up floor: a static C++ program that does nothing and returns 0. `tunrig version`
// is measured against it.
int main() {
  return 0;
}
