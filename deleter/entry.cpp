int zaptree_main(int, char**) { return 0; }
