int yesno_main(int, char**) { return 0; }
