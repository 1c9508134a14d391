/* A libcurl older than the client needs, for the loader's tests: it has
   every function the client calls but curl_easy_nextheader, which libcurl
   gained in 7.84. The loader only looks them up; none is ever called. */
void curl_global_init(void) {}
void curl_multi_init(void) {}
void curl_multi_cleanup(void) {}
void curl_multi_wakeup(void) {}
void curl_multi_perform(void) {}
void curl_multi_poll(void) {}
void curl_multi_info_read(void) {}
void curl_multi_add_handle(void) {}
void curl_multi_remove_handle(void) {}
void curl_easy_init(void) {}
void curl_easy_cleanup(void) {}
void curl_easy_setopt(void) {}
void curl_easy_getinfo(void) {}
void curl_slist_append(void) {}
void curl_slist_free_all(void) {}
