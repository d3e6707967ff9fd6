// Barrel of this kit folder; grows as its pieces land.
export {};
