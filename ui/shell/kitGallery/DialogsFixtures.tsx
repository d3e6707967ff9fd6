// Gallery fixtures of one part of the kit (test builds only).
export function DialogsFixtures() {
  return null;
}
