/** Host of the web service whose session key gives the real limits. */
export const WEB_SERVICE_HOST = "claude.ai";

/** What the service's session-cookie values begin with (the key field's placeholder). */
export const SESSION_KEY_PREFIX = "sk-ant-sid01-";
